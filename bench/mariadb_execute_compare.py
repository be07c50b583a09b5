"""The MariaDB execute of scripts/bench's bench_wide (100k x 10) beside its raw clients, their runs
interleaved one by one, so that every side sees the same load on a machine others share: each
round times one execute of each quillmere executable given, one Connector/C fetch loop (the
floor, its connect not counted) and one run of the mariadb client.

    mariadb_execute_compare.py --floor bench_my_fetch_floor --my-host H --my-port P --my-db D
        --my-user U --my-ca CA [--rounds N] EXE [EXE ...]

The password comes from MYSQL_PWD. Prints each side's median and its ratio to the floor's.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import (NO_LIMIT, Session, load_average, mariadb_argv, server_config,  # noqa: E402
                               timed_process)
from run_bench import WIDE, WIDE_ROWS, expect_rows  # noqa: E402


def my_session(opts, exe, work):
    s = Session(exe, tempfile.mkdtemp(dir=work))
    return s, s.connect("mariadb", server_config("mariadb", opts.my_host, opts.my_port, opts.my_db, opts.my_user,
                                                 os.environ["MYSQL_PWD"], opts.my_ca))


def floor_once_ms(opts):
    """One iteration of the fetch loop, as the floor program times it."""
    argv = [opts.floor, "--benchmark_format=json", "--benchmark_min_time=0.001", opts.my_host,
            str(opts.my_port), opts.my_user, opts.my_db, opts.my_ca, "wide=" + WIDE]
    report = json.loads(subprocess.run(argv, stdout=subprocess.PIPE, check=True).stdout)
    run = report["benchmarks"][0]
    return run["real_time"] / run["iterations"]


def main():
    p = argparse.ArgumentParser()
    for flag in ("--floor", "--my-host", "--my-db", "--my-user", "--my-ca"):
        p.add_argument(flag, required=True)
    p.add_argument("--my-port", type=int, required=True)
    p.add_argument("--rounds", type=int, default=15)
    p.add_argument("exes", nargs="+")
    opts = p.parse_args()
    cli = mariadb_argv(opts.my_host, opts.my_port, opts.my_user, opts.my_ca, opts.my_db, WIDE)
    work = tempfile.mkdtemp(prefix="qm-bench-my-compare.")
    sessions = []
    try:
        for exe in opts.exes:
            sessions.append(my_session(opts, exe, work))
        for s, cid in sessions:  # each one's warm-up, checked
            expect_rows(s.call("db_queries_execute", {"connectionId": cid, "query": WIDE, "options": NO_LIMIT}),
                        WIDE_ROWS)
        print("load average at the start: %s" % load_average())
        ours = [[] for _ in sessions]
        floor, client = [], []
        for _ in range(opts.rounds):
            for samples, (s, cid) in zip(ours, sessions):
                args = {"connectionId": cid, "query": WIDE, "options": NO_LIMIT}
                samples.append(s.timed_call("db_queries_execute", args)[0] * 1000.0)
            floor.append(floor_once_ms(opts))
            client.append(timed_process(cli) * 1000.0)
        print("load average at the end: %s" % load_average())
        floor_ms = statistics.median(floor)
        print("Connector/C fetch loop (floor): %.1f ms" % floor_ms)
        print("mariadb -N -B -e > /dev/null: %.1f ms (%.2fx the floor)" % (
            statistics.median(client), statistics.median(client) / floor_ms))
        for exe, samples in zip(opts.exes, ours):
            ms = statistics.median(samples)
            print("%s: %.1f ms, %.2fx the floor, %.2fx the client (%d rounds, medians)" % (
                exe, ms, ms / floor_ms, ms / statistics.median(client), opts.rounds))
    finally:
        for s, _ in sessions:
            s.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
