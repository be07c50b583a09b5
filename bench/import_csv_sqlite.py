"""CSV import into a SQLite file through imports_from_csv against the sqlite3 shell's .import of
the same file into the same table.

    python3 bench/import_csv_sqlite.py [--exe build/quillmere] [--rows 1000000] [--runs 3]

Writes one CSV file of --rows rows x 10 columns (bench/import_csv.py's file) in a temporary
directory, then times, --runs times each and alternated: the command through the real
executable's JSON-lines transport (request line to the last byte of the reply, connection opened
first), and `sqlite3 FILE ".import --csv --skip 1 f.csv t"` (its own start included). The table is
made anew before every run. Prints medians, the ratio and peak RSS. Needs no server.
"""

import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from import_csv import cpu_seconds, write_csv  # noqa: E402
from jsonlines_session import Session  # noqa: E402

COLUMNS = ("id INTEGER PRIMARY KEY, qty INTEGER, price NUMERIC, ratio REAL, name TEXT, active BOOLEAN, "
           "created_at TEXT, day TEXT, ref TEXT, note TEXT")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", default=os.path.join(os.path.dirname(__file__), "..", "build", "quillmere"))
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--runs", type=int, default=3)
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
        config = {"type": "sqlite", "filePath": ours_db}
        cid = s.call("connections_create", {"data": {"name": "bench", "type": "sqlite", "config": config}})["id"]
        args = {"config": {"connectionId": cid, "tableName": "t", "filePath": csv, "format": "csv", "options": {}}}
        ours, cpu, peak, base, theirs, their_peak = [], [], 0, 0, [], 0
        for _ in range(opts.runs):
            s.call("connections_disconnect", {"id": cid})
            fresh(ours_db)
            s.call("connections_connect", {"id": cid})
            base = s.reset_peak_rss()
            cpu_before = cpu_seconds(s.proc.pid)
            seconds, raw = s.timed_call("imports_from_csv", args)
            cpu.append(cpu_seconds(s.proc.pid) - cpu_before)
            result = Session.answer(raw)
            if result["rowsImported"] != opts.rows or not result["success"]:
                sys.exit("import failed: %s" % {k: result[k] for k in ("success", "rowsImported", "errors")})
            ours.append(seconds)
            peak = max(peak, s.peak_rss_kib())

            fresh(theirs_db)
            start = time.perf_counter()
            report = subprocess.run(["/usr/bin/time", "-f", "%M", "sqlite3", theirs_db,
                                     ".import --csv --skip 1 %s t" % csv],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
            theirs.append(time.perf_counter() - start)
            their_peak = max(their_peak, int(report.stderr.decode().strip().splitlines()[-1]))
            count = sqlite3.connect(theirs_db).execute("SELECT count(*) FROM t").fetchone()[0]
            if count != opts.rows:
                sys.exit("the shell imported %d rows" % count)
        s.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    ours_ms, theirs_ms = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
    print("| measure | quillmere ms | raw client | raw ms | ratio |")
    print("|---|---:|---|---:|---:|")
    print("| imports_from_csv, SQLite, %dk x 10 | %.1f | sqlite3 .import | %.1f | %.2fx |" % (
        opts.rows // 1000, ours_ms, theirs_ms, ours_ms / theirs_ms))
    print("| peak RSS MiB (not ms), the same | %.1f | sqlite3 .import, peak RSS MiB | %.1f | %.2fx |" % (
        peak / 1024.0, their_peak / 1024.0, peak / their_peak))
    print("\n- quillmere CPU time during the import (median) %.1f s of its %.1f s; RSS before the import %.1f MiB; "
          "%d runs each, medians; load average %s" % (
              statistics.median(cpu), ours_ms / 1000, base / 1024.0, opts.runs,
              open("/proc/loadavg").read().split()[0]))


if __name__ == "__main__":
    main()
