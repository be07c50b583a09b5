#!/usr/bin/env python3
"""Times the executable's start to its first answer, with a new and with an existing data
directory, and counts the disk syncs of each start (strace, when it is installed).

  bench/cold_start.py [--exe build/quillmere] [--runs 15]

Needs no server. The figures are medians; the load average is printed beside them, since the
starts are short and the machine is shared.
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


def first_answer_seconds(exe, home):
    s = Session(exe, home)
    s.wait_raw(s.send("app_get_version", {}))
    seconds = time.perf_counter() - s.started
    s.close()
    return seconds


def syncs(exe, home):
    """The fsync and fdatasync calls of one start, as strace counts them; None without strace."""
    if not shutil.which("strace"):
        return None
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    report = subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync", exe, "invoke", "app_get_version"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True).stderr.decode()
    return sum(int(m.group(1)) for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?f(?:data)?sync$",
                                                      report, re.M))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(root, "build", "quillmere"))
    parser.add_argument("--runs", type=int, default=15)
    opts = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qm-bench-start.")
    try:
        fresh = lambda: tempfile.mkdtemp(dir=work)  # noqa: E731
        kept = fresh()
        first_answer_seconds(opts.exe, kept)
        for name, home in (("new data directory", fresh), ("existing data directory", lambda: kept)):
            samples = [first_answer_seconds(opts.exe, home()) for _ in range(opts.runs)]
            print("cold start, %s: median %.1f ms (min %.1f), %s syncs" % (
                name, statistics.median(samples) * 1000, min(samples) * 1000, syncs(opts.exe, home())))
        print("runs %d; load average %s" % (opts.runs, " ".join("%.1f" % x for x in os.getloadavg())))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
