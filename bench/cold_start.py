#!/usr/bin/env python3
"""Times a whole one-command run, `quillmere invoke app_get_version` from its start to its exit as a
script calling it sees it, and the start to the first answer of the JSON-lines program, each with a
new and with an existing data directory, against the argon2 CLI with the key derivation's parameters (the floor of a start), and
the exit from the end of input; reads the idle process's resident size; counts the disk syncs of
each start (strace, when it is installed). With a C compiler at hand it also times the start and
exit of an empty program linked against the executable's own libraries, and of one linked against
those and the client libraries the executable loads only on an engine's first call: what loading
them costs every start before main, and what loading them on first use saves.

  bench/cold_start.py [--exe build/quillmere] [--baseline OTHER_EXE] [--runs 15]

Needs no server. Each round takes one sample of every measure of every executable and one of the
argon2 CLI, one after the other, so that the load of the shared machine falls on all of them alike;
the figures are medians, with the load average beside them.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session, bench_arguments, data_home_env, load_average, timed_process  # noqa: E402

# The credential key's derivation: Argon2id, 2 passes over 19 MiB, one lane, a 32-byte key.
ARGON2 = ["argon2", "quillmere-bench-salt", "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-r"]


def argon2_seconds():
    start = time.perf_counter()
    subprocess.run(ARGON2, input=b"a 32-byte master key stands here", stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, check=True)
    return time.perf_counter() - start


def first_answer_seconds(exe, home):
    s = Session(exe, home)
    s.wait_raw(s.send("app_get_version", {}))
    seconds = time.perf_counter() - s.started
    s.close()
    return seconds


def invoke_seconds(exe, home):
    """A whole `invoke` run, start to exit: what a script that calls the program waits for."""
    return timed_process([exe, "invoke", "app_get_version"], env=data_home_env(home))


def exit_seconds(exe, home):
    """From closing standard input, after one answer, to the end of the process."""
    s = Session(exe, home)
    s.wait_raw(s.send("app_get_version", {}))
    start = time.perf_counter()
    s.close()
    return time.perf_counter() - start


def idle_memory(exe, home):
    """(RSS MiB, of it anonymous MiB, threads) of a process that has answered one command."""
    s = Session(exe, home)
    s.wait_raw(s.send("app_get_version", {}))
    time.sleep(0.3)  # past the start-up's own background work
    with open("/proc/%d/smaps_rollup" % s.proc.pid) as rollup:
        kib = {k: int(v) for k, v in re.findall(r"^(\w+):\s+(\d+) kB", rollup.read(), re.M)}
    threads = len(os.listdir("/proc/%d/task" % s.proc.pid))
    s.close()
    return kib["Rss"] / 1024.0, kib["Anonymous"] / 1024.0, threads


def rounds(exes, runs, work, others=None):
    """Samples in seconds: {"argon2": [...], (exe, "invoke new"|"invoke existing"|"new"|"existing"|"exit"):
    [...], label: [...]} with
    one run of each of `others` ({label: argv}, start to exit) per round."""
    fresh = lambda: tempfile.mkdtemp(dir=work)  # noqa: E731
    kept = {exe: fresh() for exe in exes}
    for exe in exes:
        first_answer_seconds(exe, kept[exe])  # the existing directory is made here
    samples = {"argon2": []}
    for _ in range(runs):
        samples["argon2"].append(argon2_seconds())
        for exe in exes:
            samples.setdefault((exe, "invoke new"), []).append(invoke_seconds(exe, fresh()))
            samples.setdefault((exe, "invoke existing"), []).append(invoke_seconds(exe, kept[exe]))
            samples.setdefault((exe, "new"), []).append(first_answer_seconds(exe, fresh()))
            samples.setdefault((exe, "existing"), []).append(first_answer_seconds(exe, kept[exe]))
            samples.setdefault((exe, "exit"), []).append(exit_seconds(exe, kept[exe]))
        for label, argv in (others or {}).items():
            samples.setdefault(label, []).append(timed_process(argv))
    return samples, kept


# The client libraries the executable loads on first use (each named by its QM_DEFERRED_LIBRARY).
DEFERRED = ["libpq.so.5", "libcurl.so.4", "libssh.so.4", "libarchive.so.13", "libmongoc-1.0.so.0",
            "libbson-1.0.so.0", "libicuuc.so.72", "libidn2.so.0"]


def empty_programs(exe, work):
    """{label: argv} of empty programs linked against `exe`'s libraries; {} without cc or readelf."""
    if not shutil.which("cc") or not shutil.which("readelf"):
        return {}
    dynamic = subprocess.run(["readelf", "-d", exe], stdout=subprocess.PIPE, check=True).stdout.decode()
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    source = os.path.join(work, "empty.c")
    with open(source, "w") as out:
        out.write("int main(void) { return 0; }\n")
    programs = {}
    for label, libs in (("empty program, the same libraries", needed),
                        ("empty program, the same libraries and those loaded on first use",
                         needed + [lib for lib in DEFERRED if lib not in needed])):
        binary = os.path.join(work, "empty%d" % len(programs))
        subprocess.run(["cc", "-o", binary, source, "-Wl,--no-as-needed"] + ["-l:" + lib for lib in libs], check=True)
        programs[label] = [binary]
    return programs


def syncs(exe, home):
    """The fsync and fdatasync calls of one start, as strace counts them; None without strace."""
    if not shutil.which("strace"):
        return None
    report = subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync", exe, "invoke", "app_get_version"],
                            env=data_home_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True).stderr.decode()
    return sum(int(m.group(1)) for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?f(?:data)?sync$",
                                                      report, re.M))


def main():
    opts = bench_arguments(runs=15, baseline=True).parse_args()
    exes = [opts.exe] + ([opts.baseline] if opts.baseline else [])
    work = tempfile.mkdtemp(prefix="qm-bench-start.")
    try:
        print("load average at the start: %s" % load_average())
        others = empty_programs(opts.exe, work)
        samples, kept = rounds(exes, opts.runs, work, others)
        print("load average at the end: %s; %d rounds (medians)\n" % (load_average(), opts.runs))
        argon_ms = statistics.median(samples["argon2"]) * 1000
        print("| executable | measure | ms | argon2 CLI ms | ratio | goal |")
        print("|---|---|---:|---:|---:|---:|")
        for exe in exes:
            for measure, label, goal in (("invoke new", "cold start (invoke, start to exit), new data directory", "1.6x"),
                                         ("invoke existing", "cold start (invoke, start to exit), existing data "
                                          "directory", "1.2x"),
                                         ("new", "first answer, new data directory", "-"),
                                         ("existing", "first answer, existing data directory", "-"),
                                         ("exit", "exit after the end of input", "-")):
                ms = statistics.median(samples[(exe, measure)]) * 1000
                ratio = "%.2fx" % (ms / argon_ms) if measure != "exit" else "-"
                print("| %s | %s | %.1f | %s | %s | %s |" % (exe, label, ms,
                                                          "%.1f" % argon_ms if measure != "exit" else "-", ratio, goal))
        for label in others:
            print("| - | %s: start to exit | %.1f | - | - | - |" % (label, statistics.median(samples[label]) * 1000))
        print()
        for exe in exes:
            rss, anon, threads = idle_memory(exe, kept[exe])
            print("%s: idle RSS %.1f MiB (%.1f anonymous), %d threads; syncs of a start: new directory %s, "
                  "existing %s" % (exe, rss, anon, threads, syncs(exe, tempfile.mkdtemp(dir=work)), syncs(exe, kept[exe])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
