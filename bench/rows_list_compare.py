"""Two quillmere executables side by side on the same row pages, their calls interleaved in short
blocks so that both see the same load: for a before/after figure on a machine others share.

    rows_list_compare.py --pg-host H --pg-port P --pg-db D --pg-user U --pg-ca CA [--blocks N]
        BEFORE_EXE AFTER_EXE

The password comes from PGPASSWORD. The table is scripts/bench's bench_million.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session, load_average, server_config  # noqa: E402

PAGES = (1, 100)
PAGE_SIZE = 100
BLOCK = 20


def pg_session(opts, exe, work):
    s = Session(exe, tempfile.mkdtemp(dir=work))
    return s, s.connect("postgresql", server_config("postgresql", opts.pg_host, opts.pg_port, opts.pg_db, opts.pg_user,
                                                    os.environ["PGPASSWORD"], opts.pg_ca))


def main():
    p = argparse.ArgumentParser()
    for flag in ("--pg-host", "--pg-db", "--pg-user", "--pg-ca"):
        p.add_argument(flag, required=True)
    p.add_argument("--pg-port", type=int, required=True)
    p.add_argument("--blocks", type=int, default=50)
    p.add_argument("before")
    p.add_argument("after")
    opts = p.parse_args()
    work = tempfile.mkdtemp(prefix="qm-bench-compare.")
    sessions = []
    try:
        for exe in (opts.before, opts.after):
            sessions.append(pg_session(opts, exe, work))
        print("load average at the start: %s" % load_average())
        for page in PAGES:
            samples = ([], [])
            for _ in range(opts.blocks):
                for which, (s, cid) in enumerate(sessions):
                    args = {"connectionId": cid, "databaseName": opts.pg_db, "table": "public.bench_million",
                            "page": page, "pageSize": PAGE_SIZE}
                    s.call("rows_list", args)  # the block's warm-up
                    samples[which].extend(s.timed_call("rows_list", args)[0] for _ in range(BLOCK))
            before, after = (statistics.median(x) * 1000.0 for x in samples)
            print("rows_list page %d of %d: before %.3f ms, after %.3f ms (%d calls each, medians)" % (
                page, PAGE_SIZE, before, after, len(samples[0])))
        print("load average at the end: %s" % load_average())
    finally:
        for s, _ in sessions:
            s.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
