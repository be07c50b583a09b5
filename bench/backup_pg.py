"""A PostgreSQL database of about 1 GB backed up through `backups_start` (custom format, through
the real executable's JSON-lines transport) against `pg_dump -Fc` alone: medians and ratio.

  eval "$(scripts/test-servers env)"; scripts/build --target quillmere
  python3 bench/backup_pg.py --exe build/quillmere [--runs N] [--mb N]

The PostgreSQL settings come from QM_TEST_PG_URL and QM_TEST_PG_CA. The database is made for the
run (one table of 1 KB rows) and dropped at the end.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--mb", type=int, default=1024)
    opts = p.parse_args()
    user, password, host, port, db = re.match(r"postgres(?:ql)?://([^:]+):([^@]*)@([^:/]+):(\d+)/(\w+)",
                                              os.environ["QM_TEST_PG_URL"]).groups()
    ca = os.environ["QM_TEST_PG_CA"]
    bench_db = "qm_bench_backup_%d" % os.getpid()
    env = dict(os.environ, PGPASSWORD=password)

    def conninfo(database):
        return "host=%s port=%s user=%s dbname=%s sslmode=verify-full sslrootcert=%s" % (host, port, user, database,
                                                                                          ca)

    def psql(database, sql):
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql, conninfo(database)], env=env,
                       check=True)

    psql(db, "CREATE DATABASE %s" % bench_db)
    work = tempfile.mkdtemp(prefix="qm-bench-backup.")
    try:
        rows = opts.mb * 1024
        # Rows of about 1 KB that do not compress to nothing: 32 md5 texts of the row number.
        psql(bench_db, "CREATE TABLE items (id bigint PRIMARY KEY, payload text)")
        psql(bench_db, "INSERT INTO items SELECT g, (SELECT string_agg(md5(g::text || i), '') "
                       "FROM generate_series(1, 32) i) FROM generate_series(1, %d) g" % rows)
        psql(bench_db, "VACUUM ANALYZE items")

        s = Session(opts.exe, work)
        config = {"type": "postgresql", "host": host, "port": int(port), "database": bench_db,
                  "auth": {"type": "password", "username": user, "password": password},
                  "ssl": {"mode": "verify-full", "caCert": ca}}
        conn = s.call("connections_create", {"data": {"name": "bench", "type": "postgresql", "config": config}})["id"]
        ours = []
        for run in range(opts.runs):
            out = os.path.join(work, "ours-%d.dump" % run)
            seconds, raw = s.timed_call("backups_start", {"config": {"connectionId": conn, "outputPath": out}})
            result = Session.answer(raw)
            assert result["success"], result
            ours.append((seconds * 1000.0, os.path.getsize(out)))
            os.remove(out)
        s.close()

        theirs = []
        for run in range(opts.runs):
            out = os.path.join(work, "theirs-%d.dump" % run)
            start = time.perf_counter()
            subprocess.run(["pg_dump", "-Fc", "-f", out, conninfo(bench_db)], env=env, check=True)
            theirs.append(((time.perf_counter() - start) * 1000.0, os.path.getsize(out)))
            os.remove(out)

        ours_ms = statistics.median(r[0] for r in ours)
        theirs_ms = statistics.median(r[0] for r in theirs)
        print("| measure (%d MiB table, %d runs) | quillmere ms | pg_dump -Fc ms | ratio | dump MiB |"
              % (opts.mb, opts.runs))
        print("|---|---:|---:|---:|---:|")
        print("| backups_start custom | %.0f | %.0f | %.2fx | %.1f |"
              % (ours_ms, theirs_ms, ours_ms / theirs_ms, ours[-1][1] / 1048576.0))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        psql(db, "DROP DATABASE IF EXISTS %s" % bench_db)


if __name__ == "__main__":
    main()
