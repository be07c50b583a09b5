#!/usr/bin/python3
"""The first schemas_get of a wide PostgreSQL schema, two refreshes, and the memory kept after.

Makes schema `wide1000` (1,000 tables x 10 columns) in the database when it is missing, then
prints each call's time and reply size with the process's RSS and peak, and the RSS after 2 s
idle.

  pg_schema_memory.py --exe build/quillmere --host H --port P --db qm_bench --user U [--ca CA.pem]

The password, when the server asks for one, comes from PGPASSWORD.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session  # noqa: E402


def memory(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0]) / 1024
    return "RSS %.1f MiB, peak %.1f MiB" % (fields["VmRSS"], fields["VmHWM"])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--db", default="qm_bench")
    p.add_argument("--user", required=True)
    p.add_argument("--ca")
    o = p.parse_args()

    conninfo = "host=%s port=%d dbname=%s user=%s sslmode=%s" % (
        o.host, o.port, o.db, o.user, "verify-full sslrootcert=" + o.ca if o.ca else "disable")
    tables = "\n".join("CREATE TABLE IF NOT EXISTS wide1000.t%04d (id bigint PRIMARY KEY, %s);"
                       % (t, ", ".join("c%d text" % c for c in range(1, 10))) for t in range(1000))
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", conninfo],
                   input="SET client_min_messages = warning;\nCREATE SCHEMA IF NOT EXISTS wide1000;\n" + tables, text=True, check=True)

    s = Session(o.exe, tempfile.mkdtemp(prefix="qm-bench-schema-"))
    ssl = {"mode": "verify-full", "caCert": o.ca} if o.ca else {"mode": "disable"}
    cid = s.connect("postgresql", {"host": o.host, "port": o.port, "database": o.db, "type": "postgresql",
                                   "ssl": ssl, "auth": {"type": "password", "username": o.user,
                                                        "password": os.environ.get("PGPASSWORD", "")}})
    print("connected: %s" % memory(s.proc.pid))
    for cmd in ("schemas_get", "schemas_refresh", "schemas_refresh"):
        started = time.perf_counter()
        raw = s.wait_raw(s.send(cmd, {"connectionId": cid, "database": o.db}))
        elapsed = (time.perf_counter() - started) * 1000
        Session.answer(raw)
        print("%s: %.1f ms, reply %d bytes; %s" % (cmd, elapsed, len(raw), memory(s.proc.pid)))
    time.sleep(2)
    print("idle 2 s: %s" % memory(s.proc.pid))
    s.proc.stdin.close()
    s.proc.wait()


if __name__ == "__main__":
    main()
