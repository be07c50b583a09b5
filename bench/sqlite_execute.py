#!/usr/bin/env python3
"""db_queries_execute on SQLite against the sqlite3 shell, on two tables of 100,000 rows x 10.

`bench_wide` is scripts/bench's table (short texts, integers, one REAL of g / 7.0); `bench_mixed`
is the shape of a table a user fills: full-precision REALs, longer texts with quotes and
non-ASCII letters, a NULL-heavy column and a small BLOB. Both shells read the same file: `sqlite3`
in its default list mode (no quoting at all) and `sqlite3 -json`, which, like the reply, writes
every cell as JSON. Medians of --runs runs; writes the table for bench/RESULTS.md to stdout.

    bench/sqlite_execute.py [--exe build/quillmere] [--runs 7]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import NO_LIMIT, Session, bench_arguments, median_ms, timed_process  # noqa: E402

ROWS = 100_000


def bench_wide(rows):
    """The script that makes scripts/bench's table in SQLite, with `rows` rows."""
    return """
CREATE TABLE bench_wide (
  id INTEGER PRIMARY KEY, qty INTEGER, price NUMERIC, ratio REAL, name TEXT,
  active BOOLEAN, created_at TEXT, day TEXT, ref TEXT, attrs TEXT);
WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < %d)
INSERT INTO bench_wide
SELECT g, g %% 1000, round(g * 0.37, 2), g / 7.0, 'item-' || g, g %% 3 = 0,
       datetime('2024-01-01', '+' || g || ' minutes'), date('2024-01-01', '+' || (g %% 365) || ' days'),
       lower(hex(randomblob(16))), json_object('k', g %% 10, 'tag', 'tag-' || (g %% 50))
FROM s;
""" % rows


TABLES = {
    "bench_wide": bench_wide(ROWS),
    "bench_mixed": """
CREATE TABLE bench_mixed (
  id INTEGER PRIMARY KEY, a REAL, b REAL, c REAL, label TEXT, note TEXT, city TEXT,
  maybe INTEGER, big INTEGER, tag BLOB);
WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 100000)
INSERT INTO bench_mixed
SELECT g, g * 0.1234567891234567, sin(g) * 1e6, 1.0 / (g + 3), 'Label "' || g || '" of the set',
       'Ünïcødé note ' || g || ' with some more words, a comma and a tab	here',
       CASE g % 4 WHEN 0 THEN 'Zürich' WHEN 1 THEN 'Kraków' WHEN 2 THEN 'São Paulo' ELSE 'Oslo' END,
       CASE WHEN g % 3 = 0 THEN NULL ELSE g END, g * 1000003, randomblob(8)
FROM s;
""",
}


def main():
    opts = bench_arguments(runs=7).parse_args()
    with tempfile.TemporaryDirectory(prefix="qm-sqlite-bench.") as work:
        path = os.path.join(work, "bench.db")
        for script in TABLES.values():
            subprocess.run(["sqlite3", path], input=script.encode(), check=True)
        session = Session(opts.exe, work)
        try:
            cid = session.connect("sqlite", {"type": "sqlite", "filePath": path})
            print("| measure | quillmere ms | sqlite3 ms | ratio | sqlite3 -json ms | ratio |")
            print("|---|---:|---:|---:|---:|---:|")
            for table in TABLES:
                sql = "SELECT * FROM " + table
                args = {"connectionId": cid, "query": sql, "options": NO_LIMIT}
                ours = []
                for _ in range(opts.runs):
                    seconds, raw = session.timed_call("db_queries_execute", args)
                    ours.append(seconds)
                reply = Session.answer(raw)
                if len(reply["rows"]) != ROWS:
                    raise SystemExit("%s: %d rows, expected %d" % (table, len(reply["rows"]), ROWS))
                plain = [timed_process(["sqlite3", path, sql]) for _ in range(opts.runs)]
                as_json = [timed_process(["sqlite3", "-json", path, sql]) for _ in range(opts.runs)]
                o, p, j = (median_ms(x) for x in (ours, plain, as_json))
                print("| db_queries_execute, SQLite, %s 100k x 10 | %.1f | %.1f | %.2fx | %.1f | %.2fx |"
                      % (table, o, p, o / p, j, o / j))
        finally:
            session.close()


if __name__ == "__main__":
    main()
