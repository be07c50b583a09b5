"""Export of 1,000,000 rows x 10 columns from PostgreSQL through `exports_query` (CSV and XLSX)
against psql's \\copy of the same statement to a CSV file, and of a stored table of those rows
through `exports_table` against `\\copy table TO`: medians, ratio and peak RSS. Every quillmere
figure goes through the real executable's JSON-lines transport with a data directory of its own.

  eval "$(scripts/test-servers env)"; scripts/build --target quillmere
  python3 bench/export_csv.py --exe build/quillmere [--runs N] [--rows N] [--table-only]

Both sides are timed the same way: from the request to the file written, run by run in turn (ours,
then psql's), so a change of load falls on both. psql's figure includes its start, login and TLS
handshake, which the export's kept connection does not pay: that cost (`psql -c 'SELECT 1'`) is
printed beside it. The stored table's export is then read back into a copy of the table with
`\copy FROM` and compared row for row (EXCEPT ALL both ways): the export must replay exactly.

The PostgreSQL settings come from QM_TEST_PG_URL and QM_TEST_PG_CA.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session  # noqa: E402

COLUMNS = ("g AS id, g % 1000 AS qty, (g * 0.37)::numeric(12,2) AS price, g / 7.0::float8 AS ratio, "
           "'item-' || g AS name, g % 3 = 0 AS active, "
           "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS created_at, "
           "date '2024-01-01' + g % 365 AS day, md5(g::text)::uuid AS ref, "
           "jsonb_build_object('k', g % 10, 'tag', 'tag-' || g % 50) AS attrs")


def statement(rows):
    return "SELECT %s FROM generate_series(1, %d) g" % (COLUMNS, rows)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--table-only", action="store_true", help="only the stored table's CSV export")
    opts = p.parse_args()
    user, password, host, port, db = re.match(r"postgres(?:ql)?://([^:]+):([^@]*)@([^:/]+):(\d+)/(\w+)",
                                              os.environ["QM_TEST_PG_URL"]).groups()
    ca = os.environ["QM_TEST_PG_CA"]
    work = tempfile.mkdtemp(prefix="qm-bench-export.")
    sql = statement(opts.rows)

    s = Session(opts.exe, work)
    config = {"type": "postgresql", "host": host, "port": int(port), "database": db,
              "auth": {"type": "password", "username": user, "password": password},
              "ssl": {"mode": "verify-full", "caCert": ca}}
    conn = s.call("connections_create", {"data": {"name": "bench", "type": "postgresql", "config": config}})["id"]
    s.call("connections_connect", {"id": conn})

    def export(fmt, path):
        before = s.reset_peak_rss()
        seconds, raw = s.timed_call("exports_query", {"connectionId": conn, "query": sql, "databaseName": db,
                                                      "format": fmt, "options": {"filePath": path}})
        Session.answer(raw)
        return seconds * 1000.0, (s.status_kib("VmHWM") - before) / 1024.0, os.path.getsize(path)

    env = dict(os.environ, PGPASSWORD=password)
    conninfo = "host=%s port=%s user=%s dbname=%s sslmode=verify-full sslrootcert=%s" % (host, port, user, db, ca)

    def psql(command):
        start = time.perf_counter()
        subprocess.run(["psql", "-X", "-q", "-c", command, conninfo], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        return (time.perf_counter() - start) * 1000.0

    table = "qm_bench_export_%d" % os.getpid()
    psql("CREATE TABLE %s AS %s" % (table, sql))

    def export_table(path):
        before = s.reset_peak_rss()
        seconds, raw = s.timed_call("exports_table", {"connectionId": conn, "databaseName": db,
                                                      "table": "public." + table, "format": "csv",
                                                      "options": {"filePath": path}})
        Session.answer(raw)
        return seconds * 1000.0, (s.status_kib("VmHWM") - before) / 1024.0, os.path.getsize(path)

    def median_of(runs):
        return statistics.median(r[0] for r in runs), max(r[1] for r in runs), runs[-1][2]

    copy_path = os.path.join(work, "copy.csv")
    table_path = os.path.join(work, "table.csv")
    rows = []
    theirs = {}

    def alternate(label, raw, ours_once, psql_command):
        ours, psql_ms = [], []
        for _ in range(opts.runs):
            ours.append(ours_once())
            psql_ms.append(psql(psql_command))
        rows.append((label, raw, median_of(ours)))
        theirs[raw] = statistics.median(psql_ms)

    try:
        query_copy = "\\copy (%s) TO '%s' CSV HEADER" % (sql, copy_path)
        if not opts.table_only:
            alternate("exports_query csv", "\\copy (SELECT ...) TO",
                      lambda: export("csv", os.path.join(work, "out.csv")), query_copy)
            alternate("exports_query excel", "\\copy (SELECT ...) TO (excel runs)",
                      lambda: export("excel", os.path.join(work, "out.xlsx")), query_copy)
        alternate("exports_table csv", "\\copy table TO", lambda: export_table(table_path),
                  "\\copy %s TO '%s' CSV HEADER" % (table, copy_path))
        startup = statistics.median(psql("SELECT 1") for _ in range(opts.runs))
        replayed = table + "_replayed"
        psql("CREATE TABLE %s (LIKE %s)" % (replayed, table))
        psql("\\copy %s FROM '%s' CSV HEADER" % (replayed, table_path))
        differing = subprocess.run(
            ["psql", "-X", "-At", "-c", "SELECT (SELECT count(*) FROM (TABLE %s EXCEPT ALL TABLE %s) a) + "
             "(SELECT count(*) FROM (TABLE %s EXCEPT ALL TABLE %s) b)" % (table, replayed, replayed, table),
             conninfo], env=env, check=True, capture_output=True, text=True).stdout.strip()
    finally:
        psql("DROP TABLE IF EXISTS %s, %s_replayed" % (table, table))

    print("| measure (%d rows x 10, %d runs) | quillmere ms | psql | psql ms | ratio | peak RSS growth MiB | file MiB |"
          % (opts.rows, opts.runs))
    print("|---|---:|---|---:|---:|---:|---:|")
    for label, raw, (ms, rss, size) in rows:
        print("| %s | %.0f | %s | %.0f | %.2fx | %.1f | %.1f |" % (label, ms, raw, theirs[raw], ms / theirs[raw], rss,
                                                                  size / 1048576.0))
    print("\npsql's start, login and TLS handshake (psql -c 'SELECT 1'): %.0f ms" % startup)
    print("rows of the stored table's export that do not replay (read back with \\copy FROM): %s" % differing)
    print("load average %s" % open("/proc/loadavg").read().split()[0])
    s.proc.stdin.close()
    s.proc.wait()


if __name__ == "__main__":
    main()
