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

import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import (Session, bench_arguments, cpu_seconds, load_average, pg_conninfo,  # noqa: E402
                               psql, server_config, test_server, timed_peak_rss)

COLUMNS = ("id bigint PRIMARY KEY, qty integer, price numeric(12,2), ratio double precision, name text, "
           "active boolean, created_at timestamptz, day date, ref uuid, note text")


def write_csv(path, rows):
    with open(path, "w") as out:
        out.write("id,qty,price,ratio,name,active,created_at,day,ref,note\n")
        for i in range(1, rows + 1):
            out.write("%d,%d,%d.%02d,%r,item-%d,%s,2024-01-01 %02d:%02d:00+00,2024-%02d-%02d,%08x-0000-4000-8000-%012x,"
                      "\"note, %d\"\n" % (i, i % 1000, i // 100, i % 100, i / 7.0, i, "true" if i % 3 == 0 else "false",
                                          i // 60 % 24, i % 60, i % 12 + 1, i % 28 + 1, i, i, i))


def measured_import(s, args, rows):
    """One imports_from_csv through session `s`, which must import all `rows` rows (the script ends
    otherwise): (seconds, the program's CPU seconds, RSS KiB before it, peak RSS KiB during it)."""
    cpu_before = cpu_seconds(s.proc.pid)
    seconds, raw, base, peak = s.measured_call("imports_from_csv", args)
    cpu = cpu_seconds(s.proc.pid) - cpu_before
    result = Session.answer(raw)
    if result["rowsImported"] != rows or not result["success"]:
        sys.exit("import failed: %s" % {k: result[k] for k in ("success", "rowsImported", "errors")})
    return seconds, cpu, base, peak


def alternate(runs, ours, theirs):
    """`runs` rounds of `ours()` (measured_import's figures) and `theirs()` (timed_peak_rss's), one
    after the other, so that a change in the machine's load reaches both: their seconds, CPU
    seconds and highest peaks, and the RSS before the last import."""
    figures = {"ours": [], "cpu": [], "peak": 0, "base": 0, "theirs": [], "their_peak": 0}
    for _ in range(runs):
        seconds, cpu, figures["base"], peak = ours()
        figures["ours"].append(seconds)
        figures["cpu"].append(cpu)
        figures["peak"] = max(figures["peak"], peak)
        seconds, peak = theirs()
        figures["theirs"].append(seconds)
        figures["their_peak"] = max(figures["their_peak"], peak)
    return figures


def print_import_table(measure, raw_name, figures, runs, note=""):
    """alternate's figures as bench/RESULTS.md shows them: medians, ratios and peaks."""
    ours_ms, theirs_ms = statistics.median(figures["ours"]) * 1000, statistics.median(figures["theirs"]) * 1000
    peak, their_peak, cpu, base = figures["peak"], figures["their_peak"], figures["cpu"], figures["base"]
    print("| measure | quillmere ms | raw client | raw ms | ratio |")
    print("|---|---:|---|---:|---:|")
    print("| %s | %.1f | %s | %.1f | %.2fx |" % (measure, ours_ms, raw_name, theirs_ms, ours_ms / theirs_ms))
    print("| peak RSS MiB (not ms), the same | %.1f | %s, peak RSS MiB | %.1f | %.2fx |" % (
        peak / 1024.0, raw_name, their_peak / 1024.0, peak / their_peak))
    print("\n- quillmere CPU time during the import (median) %.1f s of its %.1f s; RSS before the import %.1f MiB; "
          "%s%d runs each, medians; load average %s" % (
              statistics.median(cpu), ours_ms / 1000, base / 1024.0, note, runs, load_average()))


def main():
    p = bench_arguments(runs=3)
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--encoding", default=None)
    p.add_argument("--batch-size", type=int, default=None)
    opts = p.parse_args()

    pg = test_server("PG")
    os.environ["PGPASSWORD"] = pg.password
    conninfo = pg_conninfo(pg.host, pg.port, pg.user, pg.database, pg.ca)
    table = "qm_bench_import_%d" % os.getpid()

    work = tempfile.mkdtemp(prefix="qm-bench-import.")
    csv = os.path.join(work, "f.csv")
    write_csv(csv, opts.rows)
    csv_mib = os.path.getsize(csv) / 1048576.0

    psql(conninfo, "CREATE TABLE %s (%s)" % (table, COLUMNS))
    try:
        s = Session(opts.exe, work)
        cid = s.connect("postgresql", server_config("postgresql", pg.host, pg.port, pg.database, pg.user, pg.password,
                                                    pg.ca))
        options = {}
        if opts.encoding:
            options["encoding"] = opts.encoding
        if opts.batch_size:
            options["batchSize"] = opts.batch_size
        args = {"config": {"connectionId": cid, "tableName": "public." + table, "filePath": csv, "format": "csv",
                           "options": options}}
        copy = "\\copy %s FROM '%s' CSV HEADER%s" % (table, csv,
                                                     " ENCODING '%s'" % opts.encoding if opts.encoding else "")

        def ours():
            psql(conninfo, "TRUNCATE " + table)
            return measured_import(s, args, opts.rows)

        def theirs():
            psql(conninfo, "TRUNCATE " + table)
            return timed_peak_rss(["psql", "-X", "-q", conninfo, "-c", copy])

        figures = alternate(opts.runs, ours, theirs)
        s.close()
    finally:
        psql(conninfo, "DROP TABLE IF EXISTS " + table)
        shutil.rmtree(work, ignore_errors=True)

    label = "".join(", " + part for part in (opts.encoding, opts.batch_size and "batchSize %d" % opts.batch_size)
                    if part)
    print_import_table("imports_from_csv, PostgreSQL, %dk x 10%s" % (opts.rows // 1000, label), "psql \\copy", figures,
                       opts.runs, "CSV file %.1f MiB; " % csv_mib)


if __name__ == "__main__":
    main()
