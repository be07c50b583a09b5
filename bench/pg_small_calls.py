#!/usr/bin/python3
"""The everyday PostgreSQL calls against libpq running the same statements, in one run.

Measures, through the executable's JSON lines, the median time of a db_queries_execute of a
100-row SELECT and of rows_list page 1 of 100 on a 1M-row table, each repeated, beside
bench_pg_fetch_floor running the same statements on one libpq connection. With --baseline, a
second executable (an earlier build) is measured in the same run, the two alternating call by
call, so their ratio does not move with the machine's load. Prints the load average beside.

  pg_small_calls.py [--exe build/quillmere] [--baseline OTHER] --floor build/bench/bench_pg_fetch_floor
      --host H --port P --db qm_bench --user U [--ca CA.pem] [--calls 300] [--wide-calls 15]

The password, when the server asks for one, comes from PGPASSWORD. The database holds
bench_wide and bench_million as scripts/bench makes them.
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import (NO_LIMIT, Session, bench_arguments, floor_medians, pg_arguments,  # noqa: E402
                               pg_conninfo, server_config)

SMALL = "SELECT * FROM bench_wide ORDER BY id LIMIT 100"
WIDE = "SELECT * FROM bench_wide ORDER BY id"
PAGE_FLOOR = "SELECT * FROM bench_million LIMIT 100 OFFSET 0"


def connect(exe, o):
    home = tempfile.mkdtemp(prefix="qm-bench-small-")
    s = Session(exe, home)
    return s, s.connect("postgresql", server_config("postgresql", o.host, o.port, o.db, o.user,
                                                    os.environ.get("PGPASSWORD", ""), o.ca))


def calls(cid, o):
    return {
        "db_queries_execute, 100-row SELECT": ("db_queries_execute", {"connectionId": cid, "query": SMALL}),
        "rows_list page 1 of 100, 1M rows": ("rows_list", {"connectionId": cid, "databaseName": o.db,
                                                           "table": "public.bench_million", "page": 1,
                                                           "pageSize": 100}),
        # The same build's cost with the rows: the whole 100k x 10 table in one reply.
        "db_queries_execute, 100k x 10": ("db_queries_execute", {"connectionId": cid, "query": WIDE,
                                                                 "options": NO_LIMIT}),
    }


def floor_ms(o):
    return floor_medians([o.floor, "--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                          pg_conninfo(o.host, o.port, o.user, o.db, o.ca)],
                         {"small": SMALL, "page": PAGE_FLOOR, "wide": WIDE})


def main():
    p = pg_arguments(bench_arguments(baseline=True))
    p.add_argument("--floor", required=True)
    p.add_argument("--calls", type=int, default=300)
    p.add_argument("--wide-calls", type=int, default=15)
    o = p.parse_args()

    builds = [("quillmere", o.exe)] + ([("baseline", o.baseline)] if o.baseline else [])
    sessions = {name: connect(exe, o) for name, exe in builds}
    samples = {}
    load_before = os.getloadavg()[0]
    for measure in calls("", o):
        for name, (s, cid) in sessions.items():
            cmd, args = calls(cid, o)[measure]
            s.call(cmd, args)  # the first call of a kind loads what later ones reuse
        for _ in range(o.calls if "100k" not in measure else o.wide_calls):
            for name, (s, cid) in sessions.items():
                cmd, args = calls(cid, o)[measure]
                seconds, raw = s.timed_call(cmd, args)
                Session.answer(raw)
                samples.setdefault((measure, name), []).append(seconds * 1000)
                # A user clicks or types between two calls; the next one never meets the last's upkeep.
                time.sleep(0.002)
    floor = floor_ms(o)
    load_after = os.getloadavg()[0]
    for s, _ in sessions.values():
        s.close()

    floors = {"db_queries_execute, 100-row SELECT": ("small", "small_single_row_binary"),
              "rows_list page 1 of 100, 1M rows": ("page", "page_single_row_binary"),
              "db_queries_execute, 100k x 10": ("wide", "wide_single_row_binary")}
    print("load average (1 min) %.1f before, %.1f after; %d calls each, medians" % (load_before, load_after, o.calls))
    print("| measure | build | ms | libpq text ms | ratio | libpq single-row binary ms | ratio |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for (measure, name), values in samples.items():
        ms = statistics.median(values)
        text, binary = (floor[key] for key in floors[measure])
        print("| %s | %s | %.3f | %.3f | %.2fx | %.3f | %.2fx |" % (measure, name, ms, text, ms / text, binary,
                                                                   ms / binary))
    if o.baseline:
        for measure in floors:
            ratio = statistics.median(samples[(measure, "quillmere")]) / statistics.median(
                samples[(measure, "baseline")])
            print("- %s: this build %.2fx the baseline" % (measure, ratio))


if __name__ == "__main__":
    main()
