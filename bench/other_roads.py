"""The MariaDB, ClickHouse, Redis and SQLite roads against their raw clients, in one run, at
10k, 100k and 1M rows.

    eval "$(scripts/test-servers env)"
    python3 bench/other_roads.py [--exe build/quillmere] [--baseline OTHER_EXE] [--runs 5] [--sizes N ...]
        [--roads sqlite mariadb clickhouse redis]

Makes its own data, uniquely named, and drops it at the end: a MariaDB database and a ClickHouse
database `qm_other_roads_PID` (a 1M-row `bench_million`, 4 columns), 100,000 Redis keys
`qm_other_roads_PID:key:N` in database 15, and a SQLite file of a 1M-row `bench_wide` (10 columns)
in a temporary directory. Measures, the raw client right after ours each time:
- db_queries_execute of `SELECT * FROM bench_wide WHERE id <= N` on SQLite (auto-limit off), beside
  the sqlite3 shell writing the same rows (list mode, and -json, which writes every cell as JSON as
  the reply does);
- db_queries_execute_stream of `SELECT * FROM bench_million WHERE id <= N` (no LIMIT of its own,
  auto-limit off) on MariaDB beside `mariadb --quick -N -B -e`, and on ClickHouse beside curl sending
  the same POST; with the number of channel messages and the peak RSS of each stream, each in a
  fresh process;
- every page of redis_scan_keys_paged (COUNT 1000) over the 100,000 keys beside `redis-cli --scan`;
and the process's CPU time (user and system, all threads) of each execute and stream, which moves
far less with the machine's load than the wall time does.
With --baseline the same quillmere measures are taken of another build in the same run.
Every quillmere figure goes through the real executable's JSON-lines transport.
"""

import argparse
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import CommandFailed, Session  # noqa: E402
from run_bench import median_ms, peak_rss_kib, redis_cli_has_scan_count, timed_process  # noqa: E402

SIZES = (10_000, 100_000, 1_000_000)
ROADS = ("sqlite", "mariadb", "clickhouse", "redis")
NO_LIMIT = {"autoLimit": {"mode": "disabled"}}
REDIS_DB = 15
REDIS_KEYS = 100_000
SCAN_COUNT = 1000


def servers():
    my = re.match(r"mysql://([^:]+):([^@]*)@([^:]+):(\d+)/", os.environ["QM_TEST_MYSQL_URL"]).groups()
    ch = re.match(r"http://([^:]+):([^@]*)@([^:]+):(\d+)/", os.environ["QM_TEST_CLICKHOUSE_URL"]).groups()
    redis = re.match(r"redis://:([^@]*)@([^:]+):(\d+)/", os.environ["QM_TEST_REDIS_URL"]).groups()
    return my, ch, redis


class Roads:
    def __init__(self, opts):
        self.opts = opts
        self.work = tempfile.mkdtemp(prefix="qm-bench-other-roads.")
        self.name = "qm_other_roads_%d" % os.getpid()
        (self.my_user, self.my_pw, self.my_host, self.my_port), (self.ch_user, self.ch_pw, self.ch_host,
                                                                 self.ch_port), (
            self.redis_pw, self.redis_host, self.redis_port) = servers()
        self.sqlite = os.path.join(self.work, "bench.db")
        self.rows = []
        self.notes = []
        self.exes = [("quillmere", opts.exe)] + ([("baseline", opts.baseline)] if opts.baseline else [])

    # Data -------------------------------------------------------------------------------------

    def mariadb_argv(self, sql, *flags, database=True):
        argv = ["mariadb", "--no-defaults", "-h", self.my_host, "-P", self.my_port, "-u", self.my_user,
                "--ssl-ca=" + os.environ["QM_TEST_MYSQL_CA"], "--ssl-verify-server-cert", "-N", "-B", *flags,
                "-e", sql]
        return argv + ([self.name] if database else [])

    def mariadb(self, sql, database=True):
        subprocess.run(self.mariadb_argv(sql, database=database), check=True, env=self.my_env())

    def my_env(self):
        return dict(os.environ, MYSQL_PWD=self.my_pw)

    def curl_argv(self, sql, out="/dev/null"):
        url = "http://%s:%s/?default_format=JSONCompact&database=default&output_format_json_quote_denormals=1" % (
            self.ch_host, self.ch_port)
        return ["curl", "-sS", "--fail", "--config", "-", "--data-binary", sql, "-o", out, url]

    def curl_config(self):
        return ('header = "X-ClickHouse-User: %s"\nheader = "X-ClickHouse-Key: %s"\n' % (
            self.ch_user, self.ch_pw)).encode()

    def clickhouse(self, sql):
        subprocess.run(self.curl_argv(sql), input=self.curl_config(), check=True)

    def redis_cli(self):
        return ["redis-cli", "-h", self.redis_host, "-p", self.redis_port, "-n", str(REDIS_DB)]

    def redis_env(self):
        return dict(os.environ, REDISCLI_AUTH=self.redis_pw)

    def make_data(self):
        roads = self.opts.roads
        if "mariadb" in roads:
            self.make_mariadb_data()
        if "clickhouse" in roads:
            self.make_clickhouse_data()
        if "redis" in roads:
            keys = "".join("SET %s:key:%d v%d\n" % (self.name, i, i) for i in range(1, REDIS_KEYS + 1))
            subprocess.run(self.redis_cli() + ["--pipe"], input=keys.encode(), stdout=subprocess.DEVNULL,
                           check=True, env=self.redis_env())
        if "sqlite" in roads:
            self.make_sqlite_data()

    def make_mariadb_data(self):
        self.mariadb("CREATE DATABASE %s" % self.name, database=False)
        self.mariadb("CREATE TABLE bench_million (id BIGINT PRIMARY KEY, name TEXT, amount DOUBLE, "
                     "created_at DATETIME(6)); INSERT INTO bench_million SELECT seq, CONCAT('row-', seq), "
                     "seq * 1.25, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND FROM seq_1_to_1000000")

    def make_clickhouse_data(self):
        self.clickhouse("CREATE DATABASE %s" % self.name)
        self.clickhouse("CREATE TABLE %s.bench_million (id UInt64, name String, amount Float64, created_at "
                        "DateTime) ENGINE = MergeTree ORDER BY id" % self.name)
        self.clickhouse("INSERT INTO %s.bench_million SELECT number + 1, concat('row-', toString(number + 1)), "
                        "(number + 1) * 1.25, toDateTime('2024-01-01 00:00:00') + number FROM numbers(1000000)"
                        % self.name)

    def make_sqlite_data(self):
        db = sqlite3.connect(self.sqlite)
        db.executescript("""
CREATE TABLE bench_wide (
  id INTEGER PRIMARY KEY, qty INTEGER, price NUMERIC, ratio REAL, name TEXT,
  active BOOLEAN, created_at TEXT, day TEXT, ref TEXT, attrs TEXT);
WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000000)
INSERT INTO bench_wide
SELECT g, g % 1000, round(g * 0.37, 2), g / 7.0, 'item-' || g, g % 3 = 0,
       datetime('2024-01-01', '+' || g || ' minutes'), date('2024-01-01', '+' || (g % 365) || ' days'),
       lower(hex(randomblob(16))), json_object('k', g % 10, 'tag', 'tag-' || (g % 50))
FROM s;""")
        db.close()

    def drop_data(self):
        steps = {"mariadb": lambda: self.mariadb("DROP DATABASE IF EXISTS %s" % self.name, database=False),
                 "clickhouse": lambda: self.clickhouse("DROP DATABASE IF EXISTS %s" % self.name),
                 "redis": self.drop_keys}
        for step in (steps[road] for road in self.opts.roads if road in steps):
            try:
                step()
            except (subprocess.CalledProcessError, OSError) as e:
                print("cleanup failed: %s" % e, file=sys.stderr)
        shutil.rmtree(self.work, ignore_errors=True)

    def drop_keys(self):
        dels = "".join("DEL %s:key:%d\n" % (self.name, i) for i in range(1, REDIS_KEYS + 1))
        subprocess.run(self.redis_cli() + ["--pipe"], input=dels.encode(), stdout=subprocess.DEVNULL, check=True,
                       env=self.redis_env())

    # Sessions ---------------------------------------------------------------------------------

    def session(self, exe, db_type, config):
        s = Session(exe, tempfile.mkdtemp(dir=self.work))
        created = s.call("connections_create", {"data": {"name": "bench", "type": db_type, "config": config}})
        s.call("connections_connect", {"id": created["id"]})
        return s, created["id"]

    def sqlite_session(self, exe):
        return self.session(exe, "sqlite", {"type": "sqlite", "filePath": self.sqlite})

    def my_session(self, exe):
        return self.session(exe, "mariadb", {
            "type": "mariadb", "host": self.my_host, "port": int(self.my_port), "database": self.name,
            "auth": {"type": "password", "username": self.my_user, "password": self.my_pw},
            "ssl": {"mode": "verify-full", "caCert": os.environ["QM_TEST_MYSQL_CA"]}})

    def ch_session(self, exe):
        return self.session(exe, "clickhouse", {
            "type": "clickhouse", "host": self.ch_host, "port": int(self.ch_port), "database": "default",
            "ssl": {"mode": "disable"}, "auth": {"type": "password", "username": self.ch_user,
                                                 "password": self.ch_pw}})

    def redis_session(self, exe):
        return self.session(exe, "redis", {"type": "redis", "host": self.redis_host, "port": int(self.redis_port),
                                           "options": {"db": REDIS_DB},
                                           "auth": {"type": "password", "password": self.redis_pw}})

    # Measures ---------------------------------------------------------------------------------

    def record(self, measure, label, ours, raw_name, raw):
        self.rows.append((measure, label, ours, raw_name, raw, ours / raw if ours and raw else None))

    def sqlite_execute(self, size):
        sql = "SELECT * FROM bench_wide WHERE id <= %d" % size
        measure = "db_queries_execute, SQLite, %dk x 10" % (size // 1000)
        shell = median_ms([timed_process(["sqlite3", self.sqlite, sql]) for _ in range(self.opts.runs)])
        shell_json = median_ms([timed_process(["sqlite3", "-json", self.sqlite, sql])
                                for _ in range(self.opts.runs)])
        for label, exe in self.exes:
            s, cid = self.sqlite_session(exe)
            try:
                args = {"connectionId": cid, "query": sql, "options": NO_LIMIT}
                reply = Session.answer(s.wait_raw(s.send("db_queries_execute", args)))
                if len(reply["rows"]) != size:
                    raise CommandFailed("expected %d rows" % size)
                cpu = s.cpu_seconds()
                ours = median_ms([s.timed_call("db_queries_execute", args)[0] for _ in range(self.opts.runs)])
                self.notes.append("%s (%s): CPU %.1f ms a call" % (
                    measure, label, (s.cpu_seconds() - cpu) * 1000.0 / self.opts.runs))
            finally:
                s.close()
            self.record(measure, label, ours, "sqlite3 shell > /dev/null", shell)
            self.record(measure, label, ours, "sqlite3 -json > /dev/null", shell_json)

    def stream_once(self, session, exe, sql, size):
        s, cid = session(exe)
        try:
            base = s.reset_peak_rss()
            seen = {"events": 0, "done": None}

            def on_channel(line):
                seen["events"] += 1
                if b'"type":"done"' in line[:200] or b'"type":"error"' in line[:200]:
                    seen["done"] = json.loads(line)["message"]

            cpu = s.cpu_seconds()
            seconds, raw = s.timed_call("db_queries_execute_stream", {
                "connectionId": cid, "query": sql, "options": dict(NO_LIMIT, queryId="bench"),
                "onEvent": s.channel_reference()}, on_channel)
            Session.answer(raw)
            done = seen["done"]
            if not done or done["type"] != "done" or done["data"]["totalStreamed"] != size:
                raise CommandFailed("stream ended with %s" % json.dumps(done)[:300])
            return seconds * 1000.0, seen["events"], s.peak_rss_kib(), base, (s.cpu_seconds() - cpu) * 1000.0
        finally:
            s.close()

    def stream(self, engine, session, sql, size, raw_name, raw_ms):
        measure = "db_queries_execute_stream, %s, %dk x 4, no LIMIT" % (engine, size // 1000)
        for label, exe in self.exes:
            runs = [self.stream_once(session, exe, sql, size) for _ in range(self.opts.runs)]
            ours = statistics.median(r[0] for r in runs)
            self.record(measure, label, ours, raw_name, raw_ms)
            self.notes.append("%s (%s): %d channel messages, peak RSS %.1f MiB (RSS %.1f MiB before it), "
                              "CPU %.1f ms (median)" % (measure, label, runs[-1][1], max(r[2] for r in runs) / 1024.0,
                                                        runs[-1][3] / 1024.0, statistics.median(r[4] for r in runs)))

    def mariadb_stream(self, size):
        sql = "SELECT * FROM bench_million WHERE id <= %d" % size
        argv = self.mariadb_argv(sql, "--quick")
        quick = median_ms([timed_process_env(argv, self.my_env()) for _ in range(self.opts.runs)])
        self.stream("MariaDB", self.my_session, sql, size, "mariadb --quick -N -B -e > /dev/null", quick)
        self.notes.append("mariadb --quick, %dk rows: peak RSS %.1f MiB" % (
            size // 1000, peak_rss_kib_env(argv, self.my_env()) / 1024.0))

    def clickhouse_stream(self, size):
        sql = "SELECT * FROM %s.bench_million WHERE id <= %d" % (self.name, size)
        curl = median_ms([timed_process(self.curl_argv(sql), self.curl_config()) for _ in range(self.opts.runs)])
        self.stream("ClickHouse 18.16", self.ch_session, sql, size, "curl, same POST > /dev/null", curl)

    def redis_scan(self):
        measure = "redis_scan_keys_paged, 100k keys, COUNT %d, every page" % SCAN_COUNT
        pattern = "%s:key:*" % self.name
        scan = self.redis_cli() + ["--scan", "--pattern", pattern]
        raw_name = "redis-cli --scan"
        if redis_cli_has_scan_count():
            scan += ["--count", str(SCAN_COUNT)]
            raw_name += " --count %d" % SCAN_COUNT
        else:
            raw_name += " (COUNT 10: this redis-cli has no --count)"
        cli = median_ms([timed_process_env(scan, self.redis_env()) for _ in range(self.opts.runs)])
        for label, exe in self.exes:
            s, cid = self.redis_session(exe)
            try:
                samples = []
                for _ in range(self.opts.runs + 1):  # the first is the warm-up
                    start, cursor, seen = time.perf_counter(), None, 0
                    while True:
                        page = s.call("redis_scan_keys_paged", {"connectionId": cid, "database": str(REDIS_DB),
                                                                "pattern": pattern, "cursor": cursor,
                                                                "count": SCAN_COUNT})
                        seen, cursor = seen + len(page["items"]), page["nextCursor"]
                        if cursor is None:
                            break
                    samples.append(time.perf_counter() - start)
                    if seen != REDIS_KEYS:
                        raise CommandFailed("the scan gave %d keys" % seen)
            finally:
                s.close()
            self.record(measure, label, median_ms(samples[1:]), raw_name, cli)

    def run(self):
        self.make_data()
        try:
            roads = self.opts.roads
            for size in self.opts.sizes if "sqlite" in roads else ():
                self.sqlite_execute(size)
            for size in self.opts.sizes if "mariadb" in roads else ():
                self.mariadb_stream(size)
            for size in self.opts.sizes if "clickhouse" in roads else ():
                self.clickhouse_stream(size)
            if "redis" in roads:
                self.redis_scan()
        finally:
            self.drop_data()
        print("load average at the end: %s; runs per measure: %d (medians)\n" % (
            " ".join("%.1f" % x for x in os.getloadavg()), self.opts.runs))
        print("| measure | build | ms | raw client | raw ms | ratio |")
        print("|---|---|---:|---|---:|---:|")
        for measure, label, ours, raw_name, raw, ratio in self.rows:
            print("| %s | %s | %.1f | %s | %.1f | %s |" % (measure, label, ours, raw_name, raw,
                                                         "%.2fx" % ratio if ratio else "-"))
        for note in self.notes:
            print("- " + note)


def timed_process_env(argv, env):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True, env=env)
    return time.perf_counter() - start


def peak_rss_kib_env(argv, env):
    report = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=True, env=env).stderr
    return int(report.decode().strip().splitlines()[-1])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                                 "quillmere"))
    p.add_argument("--baseline", help="another quillmere build measured in the same run")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--sizes", type=int, nargs="+", default=list(SIZES), help="row counts (at most 1000000)")
    p.add_argument("--roads", nargs="+", default=list(ROADS), choices=ROADS, help="the roads to measure")
    Roads(p.parse_args()).run()


if __name__ == "__main__":
    main()
