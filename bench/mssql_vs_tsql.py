"""SQL Server reads through the executable beside FreeTDS tsql, both against one scripted TDS peer.

Two reads: one (max) value of a given size (nvarchar(max), in chunks of 8,000 bytes) and 100,000 rows
x 10 mixed columns. For each, the wall time from request to the last byte of the reply, and the
peak RSS of the reading process (quillmere: its high-water mark from the RSS before the request;
tsql: the whole run, as GNU time reports it). One run each; the peer's own encoding of the reply is
in both times.

Usage: python3 bench/mssql_vs_tsql.py [--exe build/quillmere] --peer build/tests/peers/tds/tds-peer
       [--mib 100 200]
"""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import NO_LIMIT, Session, bench_arguments, server_config, timed_peak_rss  # noqa: E402

WIDE_ROWS = 100_000
# A server fills the chunks of a (max) value up to about a packet each.
PLP_CHUNK = 8000


def wide_result():
    columns = [("id", "bigint"), ("n", "int"), ("amount", "decimal(12,2)"), ("ratio", "float"),
               ("name", "nvarchar(60)"), ("code", "varchar(20)"), ("active", "bit"), ("at", "datetime2"),
               ("day", "date"), ("ref", "uniqueidentifier")]
    rows = [[i, i % 1000, "%d.25" % i, i * 0.5, "customer name %d" % i, "C%d" % (i % 97), i % 2 == 0,
             "2024-02-29 13:45:30.1234567", "2024-02-29", "01234567-89ab-cdef-0123-456789abcdef"]
            for i in range(WIDE_ROWS)]
    return {"columns": [{"name": n, "type": t} for n, t in columns], "rows": rows}


def start_peer(peer, work, mibs):
    rules = [{"match": "SELECT 1", "results": [{"columns": [{"name": "x", "type": "int"}], "rows": [[1]]}]},
             {"match": "SELECT wide", "results": [wide_result()]}]
    for mib in mibs:
        # UTF-16 on the wire: half as many characters as bytes.
        text = "x" * (mib * 1024 * 1024 // 2)
        rules.append({"match": "SELECT big%d" % mib,
                      "results": [{"columns": [{"name": "v", "type": "nvarchar(max)"}], "rows": [[text]],
                                   "plp_chunk": PLP_CHUNK}]})
    rules.append({"match": "*"})  # tsql's session settings
    script = os.path.join(work, "script.json")
    with open(script, "w") as f:
        json.dump({"prelogin": {"encryption": "not_supported"}, "login": {"user": "qm", "password": "qmpass"},
                   "packet_size": 4096, "rules": rules}, f)
    proc = subprocess.Popen([peer, "--script", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = proc.stdout.readline().decode()
    if not line.startswith("PORT "):
        raise SystemExit("the peer did not start: %r" % line)
    return proc, int(line.split()[1])


def quillmere_read(exe, port, query):
    with tempfile.TemporaryDirectory() as home:
        s = Session(exe, home)
        try:
            cid = s.connect("mssql", server_config("mssql", "127.0.0.1", port, "qm", "qm", "qmpass"))
            seconds, raw, base, peak = s.measured_call("db_queries_execute",
                                                       {"connectionId": cid, "query": query, "options": NO_LIMIT})
            if b'"err"' in raw[:64]:
                raise SystemExit("quillmere failed: %s" % raw[:300])
            return seconds, peak / 1024.0, base / 1024.0, len(raw)
        finally:
            s.close()


def tsql_read(port, query):
    seconds, peak = timed_peak_rss(["tsql", "-H", "127.0.0.1", "-p", str(port), "-U", "qm", "-P", "qmpass"],
                                   ("%s\ngo\nexit\n" % query).encode(), dict(os.environ, TDSVER="7.4"))
    return seconds, peak / 1024.0


def main():
    ap = bench_arguments()
    ap.add_argument("--peer", required=True)
    ap.add_argument("--mib", type=int, nargs="*", default=[100, 200])
    opts = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        peer, port = start_peer(opts.peer, work, opts.mib)
        try:
            print("| read | quillmere s | quillmere peak RSS MiB (RSS before) | growth MiB | reply MiB | tsql s | "
                  "tsql peak RSS MiB |")
            print("|---|---:|---:|---:|---:|---:|---:|")
            for name, query in [("100k x 10", "SELECT wide")] + [("%d MiB nvarchar(max)" % m, "SELECT big%d" % m)
                                                                  for m in opts.mib]:
                q_s, q_peak, q_base, size = quillmere_read(opts.exe, port, query)
                t_s, t_peak = tsql_read(port, query)
                print("| %s | %.2f | %.0f (%.0f) | %.1f | %.1f | %.2f | %.0f |" % (
                    name, q_s, q_peak, q_base, q_peak - q_base, size / 1048576.0, t_s, t_peak))
        finally:
            peer.stdin.close()
            peer.wait(timeout=30)


if __name__ == "__main__":
    main()
