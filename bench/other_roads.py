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

import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import (NO_LIMIT, CommandFailed, Session, bench_arguments, clickhouse_curl,  # noqa: E402
                               cpu_seconds, fresh_stream, key_walks, load_average, mariadb_argv, median_ms, peak_rss_kib,
                               redis_cli_scan, server_config, test_server, timed_process)
from sqlite_execute import bench_wide  # noqa: E402

SIZES = (10_000, 100_000, 1_000_000)
ROADS = ("sqlite", "mariadb", "clickhouse", "redis")
REDIS_DB = 15
REDIS_KEYS = 100_000
SCAN_COUNT = 1000


class Roads:
    def __init__(self, opts):
        self.opts = opts
        self.work = tempfile.mkdtemp(prefix="qm-bench-other-roads.")
        self.name = "qm_other_roads_%d" % os.getpid()
        self.my, self.ch, self.redis = test_server("MYSQL"), test_server("CLICKHOUSE"), test_server("REDIS")
        self.sqlite = os.path.join(self.work, "bench.db")
        self.rows = []
        self.notes = []
        self.exes = [("quillmere", opts.exe)] + ([("baseline", opts.baseline)] if opts.baseline else [])

    # Data -------------------------------------------------------------------------------------

    def mariadb_argv(self, sql, *flags, database=True):
        my = self.my
        return mariadb_argv(my.host, my.port, my.user, my.ca, self.name if database else None, sql, *flags)

    def mariadb(self, sql, database=True):
        subprocess.run(self.mariadb_argv(sql, database=database), check=True, env=self.my_env())

    def my_env(self):
        return dict(os.environ, MYSQL_PWD=self.my.password)

    def curl(self, sql):
        """curl sending the provider's POST: (argv, its standard input)."""
        return clickhouse_curl(self.ch.host, self.ch.port, self.ch.user, self.ch.password, sql)

    def clickhouse(self, sql):
        argv, config = self.curl(sql)
        subprocess.run(argv, input=config, check=True)

    def redis_cli(self):
        return ["redis-cli", "-h", self.redis.host, "-p", str(self.redis.port), "-n", str(REDIS_DB)]

    def redis_env(self):
        return dict(os.environ, REDISCLI_AUTH=self.redis.password)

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
        db.executescript(bench_wide(1_000_000))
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
        return s, s.connect(db_type, config)

    def sqlite_session(self, exe):
        return self.session(exe, "sqlite", {"type": "sqlite", "filePath": self.sqlite})

    def my_session(self, exe):
        my = self.my
        return self.session(exe, "mariadb", server_config("mariadb", my.host, my.port, self.name, my.user, my.password,
                                                          my.ca))

    def ch_session(self, exe):
        ch = self.ch
        return self.session(exe, "clickhouse", server_config("clickhouse", ch.host, ch.port, "default", ch.user,
                                                             ch.password))

    def redis_session(self, exe):
        return self.session(exe, "redis", {"type": "redis", "host": self.redis.host, "port": self.redis.port,
                                           "options": {"db": REDIS_DB},
                                           "auth": {"type": "password", "password": self.redis.password}})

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
                cpu = cpu_seconds(s.proc.pid)
                ours = median_ms([s.timed_call("db_queries_execute", args)[0] for _ in range(self.opts.runs)])
                self.notes.append("%s (%s): CPU %.1f ms a call" % (
                    measure, label, (cpu_seconds(s.proc.pid) - cpu) * 1000.0 / self.opts.runs))
            finally:
                s.close()
            self.record(measure, label, ours, "sqlite3 shell > /dev/null", shell)
            self.record(measure, label, ours, "sqlite3 -json > /dev/null", shell_json)

    def stream(self, engine, session, sql, size, raw_name, raw_ms):
        measure = "db_queries_execute_stream, %s, %dk x 4, no LIMIT" % (engine, size // 1000)
        options = dict(NO_LIMIT, queryId="bench")
        for label, exe in self.exes:
            runs = [fresh_stream(lambda: session(exe), sql, size, options) for _ in range(self.opts.runs)]
            ours = statistics.median(r["ms"] for r in runs)
            self.record(measure, label, ours, raw_name, raw_ms)
            self.notes.append("%s (%s): %d channel messages, peak RSS %.1f MiB (RSS %.1f MiB before it), "
                              "CPU %.1f ms (median)" % (
                                  measure, label, runs[-1]["events"], max(r["peak"] for r in runs) / 1024.0,
                                  runs[-1]["base"] / 1024.0, statistics.median(r["cpu"] for r in runs)))

    def mariadb_stream(self, size):
        sql = "SELECT * FROM bench_million WHERE id <= %d" % size
        argv = self.mariadb_argv(sql, "--quick")
        quick = median_ms([timed_process(argv, env=self.my_env()) for _ in range(self.opts.runs)])
        self.stream("MariaDB", self.my_session, sql, size, "mariadb --quick -N -B -e > /dev/null", quick)
        self.notes.append("mariadb --quick, %dk rows: peak RSS %.1f MiB" % (
            size // 1000, peak_rss_kib(argv, self.my_env()) / 1024.0))

    def clickhouse_stream(self, size):
        sql = "SELECT * FROM %s.bench_million WHERE id <= %d" % (self.name, size)
        curl = median_ms([timed_process(*self.curl(sql)) for _ in range(self.opts.runs)])
        self.stream("ClickHouse 18.16", self.ch_session, sql, size, "curl, same POST > /dev/null", curl)

    def redis_scan(self):
        measure = "redis_scan_keys_paged, 100k keys, COUNT %d, every page" % SCAN_COUNT
        pattern = "%s:key:*" % self.name
        scan, raw_name = redis_cli_scan(self.redis_cli(), pattern, SCAN_COUNT)
        cli = median_ms([timed_process(scan, env=self.redis_env()) for _ in range(self.opts.runs)])
        for label, exe in self.exes:
            s, cid = self.redis_session(exe)
            try:
                samples, _ = key_walks(s, cid, REDIS_DB, pattern, SCAN_COUNT, REDIS_KEYS, self.opts.runs)
            finally:
                s.close()
            self.record(measure, label, median_ms(samples), raw_name, cli)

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
        print("load average at the end: %s; runs per measure: %d (medians)\n" % (load_average(), self.opts.runs))
        print("| measure | build | ms | raw client | raw ms | ratio |")
        print("|---|---|---:|---|---:|---:|")
        for measure, label, ours, raw_name, raw, ratio in self.rows:
            print("| %s | %s | %.1f | %s | %.1f | %s |" % (measure, label, ours, raw_name, raw,
                                                         "%.2fx" % ratio if ratio else "-"))
        for note in self.notes:
            print("- " + note)


def main():
    p = bench_arguments(runs=5, baseline=True)
    p.add_argument("--sizes", type=int, nargs="+", default=list(SIZES), help="row counts (at most 1000000)")
    p.add_argument("--roads", nargs="+", default=list(ROADS), choices=ROADS, help="the roads to measure")
    Roads(p.parse_args()).run()


if __name__ == "__main__":
    main()
