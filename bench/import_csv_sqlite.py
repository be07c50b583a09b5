"""CSV import into a SQLite file through imports_from_csv against the sqlite3 shell's .import of
the same file into the same table.

    python3 bench/import_csv_sqlite.py [--exe build/quillmere] [--rows 1000000] [--runs 3]

Writes one CSV file of --rows rows x 10 columns (bench/import_csv.py's file) in a temporary
directory, then times, --runs times each and alternated: the command through the real
executable's JSON-lines transport (request line to the last byte of the reply, connection opened
first), and `sqlite3 FILE ".import --csv --skip 1 f.csv t"` (its own start included). The table is
made anew before every run. Prints medians, the ratio and peak RSS. Needs no server.
"""

import os
import shutil
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from import_csv import alternate, measured_import, print_import_table, write_csv  # noqa: E402
from jsonlines_session import Session, bench_arguments, timed_peak_rss  # noqa: E402

COLUMNS = ("id INTEGER PRIMARY KEY, qty INTEGER, price NUMERIC, ratio REAL, name TEXT, active BOOLEAN, "
           "created_at TEXT, day TEXT, ref TEXT, note TEXT")


def main():
    p = bench_arguments(runs=3)
    p.add_argument("--rows", type=int, default=1_000_000)
    opts = p.parse_args()

    work = tempfile.mkdtemp(prefix="qm-bench-import-sqlite.")
    try:
        csv = os.path.join(work, "f.csv")
        write_csv(csv, opts.rows)
        ours_db, theirs_db = os.path.join(work, "ours.db"), os.path.join(work, "theirs.db")

        def fresh(path):
            if os.path.exists(path):
                os.remove(path)
            db = sqlite3.connect(path)
            db.execute("CREATE TABLE t (%s)" % COLUMNS)
            db.commit()
            db.close()

        fresh(ours_db)
        s = Session(opts.exe, work)
        cid = s.create("sqlite", {"type": "sqlite", "filePath": ours_db})
        args = {"config": {"connectionId": cid, "tableName": "t", "filePath": csv, "format": "csv", "options": {}}}

        def ours():
            s.call("connections_disconnect", {"id": cid})
            fresh(ours_db)
            s.call("connections_connect", {"id": cid})
            return measured_import(s, args, opts.rows)

        def theirs():
            fresh(theirs_db)
            figures = timed_peak_rss(["sqlite3", theirs_db, ".import --csv --skip 1 %s t" % csv])
            count = sqlite3.connect(theirs_db).execute("SELECT count(*) FROM t").fetchone()[0]
            if count != opts.rows:
                sys.exit("the shell imported %d rows" % count)
            return figures

        figures = alternate(opts.runs, ours, theirs)
        s.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print_import_table("imports_from_csv, SQLite, %dk x 10" % (opts.rows // 1000), "sqlite3 .import", figures,
                       opts.runs)


if __name__ == "__main__":
    main()
