#!/usr/bin/env python3
"""Sends request lines over protocol.max_request_line_bytes through the executable's JSON-lines
transport and prints what refusing them costs: the time to the refusal, the program's peak memory
before and after, and what stays resident once the next request is answered.

  bench/oversized_request_line.py [--exe build/quillmere] [--mb 70] [--lines 3]

Goal: the peak rises by at most the bound itself (64 MiB: a line is only known to be over it once
that much is read), never by a second copy or a doubled buffer, and the room is given back after
the line. Needs no server.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session, bench_arguments  # noqa: E402


def main():
    parser = bench_arguments()
    parser.add_argument("--mb", type=int, default=70)
    parser.add_argument("--lines", type=int, default=3)
    opts = parser.parse_args()
    home = tempfile.mkdtemp(prefix="qm-bench-oversized.")
    try:
        s = Session(opts.exe, home)
        s.call("app_get_version", {})
        resident_before = s.reset_peak_rss()
        peak_before = s.peak_rss_kib()
        line = b'{"id":"big","cmd":"app_get_version","args":{"x":"' + b"a" * (opts.mb * 1000000) + b'"}}\n'
        for _ in range(opts.lines):
            start = time.perf_counter()
            s.proc.stdin.write(line)
            s.proc.stdin.flush()
            refusal = s.out.readline()
            while not refusal.startswith(b'{"id":"big",'):
                refusal = s.out.readline()
            seconds = time.perf_counter() - start
            s.call("app_get_version", {})
            print("refused %d MB in %.2f s: %s" % (opts.mb, seconds, refusal.decode().strip()[:120]))
        peak_after, resident_after = s.peak_rss_kib(), s.status_kib("VmRSS")
        s.close()
        print("peak RSS %.1f -> %.1f MiB (+%.1f); resident %.1f -> %.1f MiB after the next answer" % (
            peak_before / 1024, peak_after / 1024, (peak_after - peak_before) / 1024, resident_before / 1024,
            resident_after / 1024))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
