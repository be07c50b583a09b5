"""Export of 1,000,000 rows x 10 columns from PostgreSQL through `exports_query` (CSV and XLSX)
against psql's \\copy of the same statement to a CSV file, and of a stored table of those rows
through `exports_table` against `\\copy table TO`: medians, ratio and peak RSS. Every quillmere
figure goes through the real executable's JSON-lines transport with a data directory of its own.

  eval "$(scripts/test-servers env)"; scripts/build --target quillmere
  python3 bench/export_csv.py [--exe build/quillmere] [--runs N] [--rows N] [--table-only]

Both sides are timed the same way: from the request to the file written, run by run in turn (ours,
then psql's), so a change of load falls on both. psql's figure includes its start, login and TLS
handshake, which the export's kept connection does not pay: that cost (`psql -c 'SELECT 1'`) is
printed beside it. The stored table's export is then read back into a copy of the table with
`\\copy FROM` and compared row for row (EXCEPT ALL both ways): the export must replay exactly.

The PostgreSQL settings come from QM_TEST_PG_URL and QM_TEST_PG_CA.
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import (Session, bench_arguments, load_average, pg_conninfo, psql,  # noqa: E402
                               server_config, test_server)

COLUMNS = ("g AS id, g % 1000 AS qty, (g * 0.37)::numeric(12,2) AS price, g / 7.0::float8 AS ratio, "
           "'item-' || g AS name, g % 3 = 0 AS active, "
           "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS created_at, "
           "date '2024-01-01' + g % 365 AS day, md5(g::text)::uuid AS ref, "
           "jsonb_build_object('k', g % 10, 'tag', 'tag-' || g % 50) AS attrs")


def statement(rows):
    return "SELECT %s FROM generate_series(1, %d) g" % (COLUMNS, rows)


def main():
    p = bench_arguments(runs=5)
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--table-only", action="store_true", help="only the stored table's CSV export")
    opts = p.parse_args()
    pg = test_server("PG")
    db = pg.database
    work = tempfile.mkdtemp(prefix="qm-bench-export.")
    sql = statement(opts.rows)

    s = Session(opts.exe, work)
    conn = s.connect("postgresql", server_config("postgresql", pg.host, pg.port, db, pg.user, pg.password, pg.ca))

    def measured_export(cmd, args, path):
        seconds, raw, before, peak = s.measured_call(cmd, args)
        Session.answer(raw)
        return seconds * 1000.0, (peak - before) / 1024.0, os.path.getsize(path)

    def export(fmt, path):
        return measured_export("exports_query", {"connectionId": conn, "query": sql, "databaseName": db,
                                                 "format": fmt, "options": {"filePath": path}}, path)

    env = dict(os.environ, PGPASSWORD=pg.password)
    conninfo = pg_conninfo(pg.host, pg.port, pg.user, db, pg.ca)

    def psql_ms(command):
        return psql(conninfo, command, env) * 1000.0

    table = "qm_bench_export_%d" % os.getpid()
    psql_ms("CREATE TABLE %s AS %s" % (table, sql))

    def export_table(path):
        return measured_export("exports_table", {"connectionId": conn, "databaseName": db, "table": "public." + table,
                                                 "format": "csv", "options": {"filePath": path}}, path)

    def median_of(runs):
        return statistics.median(r[0] for r in runs), max(r[1] for r in runs), runs[-1][2]

    copy_path = os.path.join(work, "copy.csv")
    table_path = os.path.join(work, "table.csv")
    rows = []
    theirs = {}

    def alternate(label, raw, ours_once, psql_command):
        ours, psql_runs = [], []
        for _ in range(opts.runs):
            ours.append(ours_once())
            psql_runs.append(psql_ms(psql_command))
        rows.append((label, raw, median_of(ours)))
        theirs[raw] = statistics.median(psql_runs)

    try:
        query_copy = "\\copy (%s) TO '%s' CSV HEADER" % (sql, copy_path)
        if not opts.table_only:
            alternate("exports_query csv", "\\copy (SELECT ...) TO",
                      lambda: export("csv", os.path.join(work, "out.csv")), query_copy)
            alternate("exports_query excel", "\\copy (SELECT ...) TO (excel runs)",
                      lambda: export("excel", os.path.join(work, "out.xlsx")), query_copy)
        alternate("exports_table csv", "\\copy table TO", lambda: export_table(table_path),
                  "\\copy %s TO '%s' CSV HEADER" % (table, copy_path))
        startup = statistics.median(psql_ms("SELECT 1") for _ in range(opts.runs))
        replayed = table + "_replayed"
        psql_ms("CREATE TABLE %s (LIKE %s)" % (replayed, table))
        psql_ms("\\copy %s FROM '%s' CSV HEADER" % (replayed, table_path))
        differing = subprocess.run(
            ["psql", "-X", "-At", "-c", "SELECT (SELECT count(*) FROM (TABLE %s EXCEPT ALL TABLE %s) a) + "
             "(SELECT count(*) FROM (TABLE %s EXCEPT ALL TABLE %s) b)" % (table, replayed, replayed, table),
             conninfo], env=env, check=True, capture_output=True, text=True).stdout.strip()
    finally:
        psql_ms("DROP TABLE IF EXISTS %s, %s_replayed" % (table, table))

    print("| measure (%d rows x 10, %d runs) | quillmere ms | psql | psql ms | ratio | peak RSS growth MiB | file MiB |"
          % (opts.rows, opts.runs))
    print("|---|---:|---|---:|---:|---:|---:|")
    for label, raw, (ms, rss, size) in rows:
        print("| %s | %.0f | %s | %.0f | %.2fx | %.1f | %.1f |" % (label, ms, raw, theirs[raw], ms / theirs[raw], rss,
                                                                  size / 1048576.0))
    print("\npsql's start, login and TLS handshake (psql -c 'SELECT 1'): %.0f ms" % startup)
    print("rows of the stored table's export that do not replay (read back with \\copy FROM): %s" % differing)
    print("load average %s" % load_average())
    s.close()


if __name__ == "__main__":
    main()
