"""A PostgreSQL database of about 1 GB backed up through `backups_start` (custom format, through
the real executable's JSON-lines transport) against `pg_dump -Fc` alone: medians and ratio.

  eval "$(scripts/test-servers env)"; scripts/build --target quillmere
  python3 bench/backup_pg.py [--exe build/quillmere] [--runs N] [--mb N]

The PostgreSQL settings come from QM_TEST_PG_URL and QM_TEST_PG_CA. The database is made for the
run (one table of 1 KB rows) and dropped at the end.
"""

import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import (Session, bench_arguments, pg_conninfo, psql, server_config,  # noqa: E402
                               test_server, timed_process)


def main():
    p = bench_arguments(runs=3)
    p.add_argument("--mb", type=int, default=1024)
    opts = p.parse_args()
    pg = test_server("PG")
    bench_db = "qm_bench_backup_%d" % os.getpid()
    env = dict(os.environ, PGPASSWORD=pg.password)

    def conninfo(database):
        return pg_conninfo(pg.host, pg.port, pg.user, database, pg.ca)

    psql(conninfo(pg.database), "CREATE DATABASE %s" % bench_db, env)
    work = tempfile.mkdtemp(prefix="qm-bench-backup.")
    try:
        rows = opts.mb * 1024
        # Rows of about 1 KB that do not compress to nothing: 32 md5 texts of the row number.
        psql(conninfo(bench_db), "CREATE TABLE items (id bigint PRIMARY KEY, payload text)", env)
        psql(conninfo(bench_db), "INSERT INTO items SELECT g, (SELECT string_agg(md5(g::text || i), '') "
             "FROM generate_series(1, 32) i) FROM generate_series(1, %d) g" % rows, env)
        psql(conninfo(bench_db), "VACUUM ANALYZE items", env)

        s = Session(opts.exe, work)
        conn = s.create("postgresql", server_config("postgresql", pg.host, pg.port, bench_db, pg.user, pg.password,
                                                    pg.ca))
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
            seconds = timed_process(["pg_dump", "-Fc", "-f", out, conninfo(bench_db)], env=env)
            theirs.append((seconds * 1000.0, os.path.getsize(out)))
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
        psql(conninfo(pg.database), "DROP DATABASE IF EXISTS %s" % bench_db, env)


if __name__ == "__main__":
    main()
