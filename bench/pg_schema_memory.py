#!/usr/bin/python3
"""The first schemas_get of a wide PostgreSQL schema, two refreshes, and the memory kept after.

Makes schema `wide1000` (1,000 tables x 10 columns) in the database when it is missing, then
prints each call's time and reply size with the process's RSS and peak, and the RSS after 2 s
idle.

  pg_schema_memory.py [--exe build/quillmere] --host H --port P --db qm_bench --user U [--ca CA.pem]

The password, when the server asks for one, comes from PGPASSWORD.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session, bench_arguments, pg_arguments, pg_conninfo, server_config  # noqa: E402


def memory(s):
    return "RSS %.1f MiB, peak %.1f MiB" % (s.status_kib("VmRSS") / 1024, s.peak_rss_kib() / 1024)


def main():
    o = pg_arguments(bench_arguments()).parse_args()

    conninfo = pg_conninfo(o.host, o.port, o.user, o.db, o.ca)
    tables = "\n".join("CREATE TABLE IF NOT EXISTS wide1000.t%04d (id bigint PRIMARY KEY, %s);"
                       % (t, ", ".join("c%d text" % c for c in range(1, 10))) for t in range(1000))
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", conninfo],
                   input="SET client_min_messages = warning;\nCREATE SCHEMA IF NOT EXISTS wide1000;\n" + tables, text=True, check=True)

    s = Session(o.exe, tempfile.mkdtemp(prefix="qm-bench-schema-"))
    cid = s.connect("postgresql", server_config("postgresql", o.host, o.port, o.db, o.user,
                                                os.environ.get("PGPASSWORD", ""), o.ca))
    print("connected: %s" % memory(s))
    for cmd in ("schemas_get", "schemas_refresh", "schemas_refresh"):
        seconds, raw = s.timed_call(cmd, {"connectionId": cid, "database": o.db})
        Session.answer(raw)
        print("%s: %.1f ms, reply %d bytes; %s" % (cmd, seconds * 1000, len(raw), memory(s)))
    time.sleep(2)
    print("idle 2 s: %s" % memory(s))
    s.close()


if __name__ == "__main__":
    main()
