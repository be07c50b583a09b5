"""The Redis console's HGETALL and the key browser's SCAN walk against redis-cli.

Ours go through the real executable's JSON-lines transport with a data directory of its own (the
time from writing the request line to reading the last byte of the reply); redis-cli's figures
include its own start and login. The data lives in Redis database 15 under bench:hgetall100k and
bench:scan200k:*, made on the first run.

Usage (after `eval "$(scripts/test-servers env)"` and building quillmere):
  python3 bench/redis_vs_cli.py [--exe build/quillmere] [--runs N]
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import (NO_LIMIT, CommandFailed, Session, bench_arguments, load_average,  # noqa: E402
                               median_ms, test_server, timed_process)

DB = 15
HASH = "bench:hgetall100k"
FIELDS = 100_000
KEY_PREFIX = "bench:scan200k:"
KEYS = 200_000
SCAN_COUNT = 1000


def fill(cli):
    """Writes the data once, in pipe mode (RESP commands on redis-cli's stdin)."""
    def command(*words):
        out = "*%d\r\n" % len(words)
        for word in words:
            out += "$%d\r\n%s\r\n" % (len(word.encode()), word)
        return out

    if int(subprocess.check_output(cli + ["HLEN", HASH]).strip() or 0) != FIELDS:
        body = "".join(command("HSET", HASH, "field:%d" % i, "value-%d" % i) for i in range(FIELDS))
        subprocess.run(cli + ["--pipe"], input=body.encode(), stdout=subprocess.DEVNULL, check=True)
    if int(subprocess.check_output(cli + ["EXISTS", KEY_PREFIX + str(KEYS - 1)]).strip()) != 1:
        body = "".join(command("SET", KEY_PREFIX + str(i), "v") for i in range(KEYS))
        subprocess.run(cli + ["--pipe"], input=body.encode(), stdout=subprocess.DEVNULL, check=True)


def main():
    opts = bench_arguments(runs=5).parse_args()
    redis = test_server("REDIS")
    os.environ["REDISCLI_AUTH"] = redis.password
    cli = ["redis-cli", "-h", redis.host, "-p", str(redis.port), "-n", str(DB)]
    fill(cli)

    with tempfile.TemporaryDirectory() as home:
        s = Session(opts.exe, home)
        cid = s.connect("redis", {"type": "redis", "host": redis.host, "port": redis.port, "options": {"db": DB},
                                  "auth": {"type": "password", "password": redis.password}})

        hgetall_args = {"connectionId": cid, "query": "HGETALL " + HASH, "options": dict(NO_LIMIT, database=str(DB))}

        def hgetall():
            seconds, raw = s.timed_call("db_queries_execute", hgetall_args)
            rows = Session.answer(raw)["totalRows"]
            if rows != FIELDS:
                raise CommandFailed("HGETALL gave %d rows" % rows)
            return seconds

        def scan_walk():
            # Each reply is read raw (its key count and next cursor found in the bytes), so the
            # figure is the core's and the transport's, not Python's JSON parsing.
            cursor, seen = None, 0
            start = time.perf_counter()
            while True:
                _, raw = s.timed_call("redis_scan_keys_paged", {"connectionId": cid, "database": str(DB),
                                                                "pattern": KEY_PREFIX + "*", "cursor": cursor,
                                                                "count": SCAN_COUNT})
                if b'"err":' in raw[:40]:
                    Session.answer(raw)
                seen += raw.count(b'"name":')
                at = raw.rindex(b'"nextCursor":') + len(b'"nextCursor":')
                cursor = None if raw.startswith(b"null", at) else raw[at + 1:raw.index(b'"', at + 1)].decode()
                if cursor is None:
                    break
            if seen != KEYS:
                raise CommandFailed("the scan gave %d keys" % seen)
            return time.perf_counter() - start

        hgetall()
        scan_walk()
        ours_hgetall = median_ms([hgetall() for _ in range(opts.runs)])
        ours_scan = median_ms([scan_walk() for _ in range(opts.runs)])
        s.close()

    cli_hgetall = median_ms([timed_process(cli + ["HGETALL", HASH]) for _ in range(opts.runs)])
    scan = cli + ["--scan", "--pattern", KEY_PREFIX + "*"]
    cli_scan = median_ms([timed_process(scan) for _ in range(opts.runs)])
    print("load average %s, %d runs, medians" % (load_average(), opts.runs))
    print("| measure | quillmere ms | raw client | raw ms | ratio |")
    print("|---|---:|---|---:|---:|")
    print("| db_queries_execute HGETALL, 100k fields | %.1f | redis-cli HGETALL > /dev/null | %.1f | %.2fx |"
          % (ours_hgetall, cli_hgetall, ours_hgetall / cli_hgetall))
    print("| redis_scan_keys_paged, 200k keys, COUNT %d, every page | %.1f | redis-cli --scan | %.1f | %.2fx |"
          % (SCAN_COUNT, ours_scan, cli_scan, ours_scan / cli_scan))


if __name__ == "__main__":
    main()
