"""CSV import into PostgreSQL through imports_from_csv against psql's \\copy of the same file.

    python3 bench/import_csv.py [--exe build/quillmere] [--rows 1000000] [--runs 3] [--encoding LABEL]
        [--batch-size N]

Reads the local server from QM_TEST_PG_URL and QM_TEST_PG_CA (scripts/test-servers env). Writes
one CSV file of --rows rows x 10 columns, then times, --runs times each: the command through the
real executable's JSON-lines transport (request line to the last byte of the reply, connection
opened first), and psql -c "\\copy t FROM 'f.csv' CSV HEADER" (its own start and login
included), the two alternated. The table is emptied before every run and dropped at the end.
Prints medians, the ratio and peak RSS (quillmere's over its import, psql's whole run). With
--encoding the import names that encoding (the file is ASCII, which windows-1252 or latin1 read the
same), so it goes through the decoder that reads a non-UTF-8 file in pieces; psql is told the same
encoding. --batch-size sets the import's batchSize (rows per COPY statement; 1000 when not given).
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

COLUMNS = ("id bigint PRIMARY KEY, qty integer, price numeric(12,2), ratio double precision, name text, "
           "active boolean, created_at timestamptz, day date, ref uuid, note text")


def write_csv(path, rows):
    with open(path, "w") as out:
        out.write("id,qty,price,ratio,name,active,created_at,day,ref,note\n")
        for i in range(1, rows + 1):
            out.write("%d,%d,%d.%02d,%r,item-%d,%s,2024-01-01 %02d:%02d:00+00,2024-%02d-%02d,%08x-0000-4000-8000-%012x,"
                      "\"note, %d\"\n" % (i, i % 1000, i // 100, i % 100, i / 7.0, i, "true" if i % 3 == 0 else "false",
                                          i // 60 % 24, i % 60, i % 12 + 1, i % 28 + 1, i, i, i))


def cpu_seconds(pid):
    """User and system CPU time of a process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", default=os.path.join(os.path.dirname(__file__), "..", "build", "quillmere"))
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--encoding", default=None)
    p.add_argument("--batch-size", type=int, default=None)
    opts = p.parse_args()

    m = re.match(r"postgres(?:ql)?://([^:@/]+):([^@/]*)@([^:/]+):(\d+)/([^?]+)", os.environ["QM_TEST_PG_URL"])
    user, password, host, port, db = m.groups()
    ca = os.environ["QM_TEST_PG_CA"]
    os.environ["PGPASSWORD"] = password
    conninfo = "host=%s port=%s user=%s dbname=%s sslmode=verify-full sslrootcert=%s" % (host, port, user, db, ca)
    table = "qm_bench_import_%d" % os.getpid()

    work = tempfile.mkdtemp(prefix="qm-bench-import.")
    csv = os.path.join(work, "f.csv")
    write_csv(csv, opts.rows)
    csv_mib = os.path.getsize(csv) / 1048576.0

    def psql(sql):
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", conninfo, "-c", sql], check=True,
                       stdout=subprocess.DEVNULL)

    psql("CREATE TABLE %s (%s)" % (table, COLUMNS))
    try:
        s = Session(opts.exe, work)
        config = {"type": "postgresql", "host": host, "port": int(port), "database": db,
                  "auth": {"type": "password", "username": user, "password": password},
                  "ssl": {"mode": "verify-full", "caCert": ca}}
        cid = s.call("connections_create", {"data": {"name": "bench", "type": "postgresql", "config": config}})["id"]
        s.call("connections_connect", {"id": cid})
        options = {}
        if opts.encoding:
            options["encoding"] = opts.encoding
        if opts.batch_size:
            options["batchSize"] = opts.batch_size
        args = {"config": {"connectionId": cid, "tableName": "public." + table, "filePath": csv, "format": "csv",
                           "options": options}}
        ours, cpu, peak, base = [], [], 0, 0
        theirs, their_peak = [], 0
        # Ours and psql's alternate, so that a change in the machine's load reaches both.
        for _ in range(opts.runs):
            psql("TRUNCATE " + table)
            base = s.reset_peak_rss()
            cpu_before = cpu_seconds(s.proc.pid)
            seconds, raw = s.timed_call("imports_from_csv", args)
            cpu.append(cpu_seconds(s.proc.pid) - cpu_before)
            result = Session.answer(raw)
            if result["rowsImported"] != opts.rows or not result["success"]:
                sys.exit("import failed: %s" % {k: result[k] for k in ("success", "rowsImported", "errors")})
            ours.append(seconds)
            peak = max(peak, s.peak_rss_kib())

            psql("TRUNCATE " + table)
            start = time.perf_counter()
            report = subprocess.run(["/usr/bin/time", "-f", "%M", "psql", "-X", "-q", conninfo, "-c",
                                     "\\copy %s FROM '%s' CSV HEADER%s" % (
                                         table, csv, " ENCODING '%s'" % opts.encoding if opts.encoding else "")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
            theirs.append(time.perf_counter() - start)
            their_peak = max(their_peak, int(report.stderr.decode().strip().splitlines()[-1]))
        s.close()
    finally:
        psql("DROP TABLE IF EXISTS " + table)
        shutil.rmtree(work, ignore_errors=True)

    ours_ms, theirs_ms = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
    print("| measure | quillmere ms | raw client | raw ms | ratio |")
    print("|---|---:|---|---:|---:|")
    label = "".join(", " + part for part in (opts.encoding, opts.batch_size and "batchSize %d" % opts.batch_size)
                    if part)
    print("| imports_from_csv, PostgreSQL, %dk x 10%s | %.1f | psql \\copy | %.1f | %.2fx |" % (
        opts.rows // 1000, label, ours_ms, theirs_ms, ours_ms / theirs_ms))
    print("| peak RSS MiB (not ms), the same | %.1f | psql \\copy, peak RSS MiB | %.1f | %.2fx |" % (
        peak / 1024.0, their_peak / 1024.0, peak / their_peak))
    print("\n- quillmere CPU time during the import (median) %.1f s of its %.1f s; RSS before the import %.1f MiB; "
          "CSV file %.1f MiB; %d runs each, medians; load average %s" % (
              statistics.median(cpu), ours_ms / 1000, base / 1024.0, csv_mib, opts.runs,
              open("/proc/loadavg").read().split()[0]))


if __name__ == "__main__":
    main()
