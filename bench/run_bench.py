"""Runs the main road of the core against the raw clients and prints medians and ratios.

Started by scripts/bench, which makes the data and passes where everything is. Every quillmere
measure goes through the real executable's JSON-lines transport with a data directory of its own.
"""

import os
import platform
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cold_start  # noqa: E402
from jsonlines_session import (NO_LIMIT, CommandFailed, Session, bench_arguments, clickhouse_curl,  # noqa: E402
                               floor_medians, fresh_stream, key_walks, load_average, mariadb_argv, median_ms,
                               peak_rss_kib, redis_cli_scan, server_config, timed_process)

WIDE = "SELECT * FROM bench_wide"
WIDE_ROWS = 100_000
MILLION = "SELECT * FROM bench_million"
MILLION_ROWS = 1_000_000
# The floor program's name for the same statement read the execute's way (single-row, binary).
SINGLE_ROW_BINARY = "_single_row_binary"
STREAM_SIZES = (100_000, 1_000_000)
PAGES = (1, 100, 10_000)
PAGE_SIZE = 100
# scripts/bench keeps these keys in a Redis database that no test suite uses.
REDIS_DB = 15
REDIS_KEYS = 100_000
REDIS_PATTERN = "bench:key:*"
SCAN_COUNT = 1000
# scripts/bench keeps the ClickHouse tables in a database of their own.
CH_WIDE = "SELECT * FROM qm_bench.bench_wide"
CH_MILLION = "SELECT * FROM qm_bench.bench_million LIMIT 1000000"


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.rows = []  # (measure, quillmere ms or text, raw client, raw ms, ratio)
        self.notes = []
        self.work = tempfile.mkdtemp(prefix="qm-bench-homes.", dir=opts.work)

    def home(self):
        return tempfile.mkdtemp(dir=self.work)

    def record(self, measure, ours_ms, raw_name, raw_ms):
        ratio = ours_ms / raw_ms if ours_ms is not None and raw_ms else None
        self.rows.append((measure, ours_ms, raw_name, raw_ms, ratio))

    def ours_or_note(self, measure, run):
        """run()'s median ms, or None with the reason in the notes."""
        try:
            return run()
        except CommandFailed as e:
            self.notes.append("%s: not measured: %s" % (measure, e))
            return None

    # Sessions ---------------------------------------------------------------------------------

    def session(self, db_type, config):
        """A fresh process with a connection of `config` open: (session, connection id)."""
        s = Session(self.opts.exe, self.home())
        return s, s.connect(db_type, config)

    def pg_session(self):
        o = self.opts
        return self.session("postgresql", server_config("postgresql", o.pg_host, o.pg_port, o.pg_db, o.pg_user,
                                                        os.environ["PGPASSWORD"], o.pg_ca))

    def my_session(self):
        o = self.opts
        return self.session("mariadb", server_config("mariadb", o.my_host, o.my_port, o.my_db, o.my_user,
                                                     os.environ["MYSQL_PWD"], o.my_ca))

    def sqlite_session(self):
        return self.session("sqlite", {"type": "sqlite", "filePath": self.opts.sqlite})

    def redis_session(self):
        return self.session("redis", {"type": "redis", "host": self.opts.redis_host, "port": self.opts.redis_port,
                                      "options": {"db": REDIS_DB},
                                      "auth": {"type": "password", "password": os.environ["REDISCLI_AUTH"]}})

    def ch_session(self):
        o = self.opts
        return self.session("clickhouse", server_config("clickhouse", o.ch_host, o.ch_port, "default", o.ch_user,
                                                        os.environ["QM_BENCH_CH_PASSWORD"]))

    def repeat(self, s, cmd, args, check):
        """Median ms of cmd over the runs after one warm-up, whose answer `check` verifies."""
        _, raw = s.timed_call(cmd, args)
        check(Session.answer(raw))
        return median_ms([s.timed_call(cmd, args)[0] for _ in range(self.opts.runs)])

    # Raw clients ------------------------------------------------------------------------------

    def psql_ms(self, sql):
        argv = ["psql", "-X", "-At", "-c", sql, self.opts.pg_conninfo]
        return median_ms([timed_process(argv) for _ in range(self.opts.runs)])

    def floor_ms(self, queries):
        """Median ms per statement of the raw libpq loop, by name."""
        return floor_medians([self.opts.floor, "--benchmark_repetitions=%d" % self.opts.runs,
                              "--benchmark_min_time=0.05", self.opts.pg_conninfo], queries)

    def mariadb_cli_ms(self, sql):
        argv = self.mariadb_argv(sql)
        return median_ms([timed_process(argv) for _ in range(self.opts.runs)])

    def my_floor_ms(self, queries):
        """Median ms per statement of the raw Connector/C loop, by name."""
        return floor_medians([self.opts.my_floor, "--benchmark_repetitions=%d" % self.opts.runs,
                              "--benchmark_min_time=0.05", self.opts.my_host, str(self.opts.my_port), self.opts.my_user,
                              self.opts.my_db, self.opts.my_ca], queries)

    def curl_ch_ms(self, sql):
        """curl sending the provider's POST, body to /dev/null."""
        argv, config = clickhouse_curl(self.opts.ch_host, self.opts.ch_port, self.opts.ch_user,
                                       os.environ["QM_BENCH_CH_PASSWORD"], sql)
        return median_ms([timed_process(argv, config) for _ in range(self.opts.runs)])

    # Measures ---------------------------------------------------------------------------------

    def execute(self, session, sql=WIDE):
        s, cid = session()
        try:
            return self.repeat(s, "db_queries_execute", {"connectionId": cid, "query": sql, "options": NO_LIMIT},
                               lambda r: expect_rows(r, WIDE_ROWS))
        finally:
            s.close()

    def execute_pg(self, floor):
        name = "db_queries_execute, PostgreSQL, 100k x 10"
        ours = self.ours_or_note(name, lambda: self.execute(self.pg_session))
        self.record(name, ours, "psql -At -c > /dev/null", self.psql_ms(WIDE))
        self.record(name, ours, "libpq fetch loop (floor)", floor["wide"])
        self.record(name, ours, "libpq single-row binary loop (the execute's own road)",
                    floor["wide" + SINGLE_ROW_BINARY])
        self.record("psql -At -c 'SELECT 1' (its start and login alone)", None, "psql", self.psql_ms("SELECT 1"))
        self.execute_peak_rss_pg("100k x 10", WIDE, WIDE_ROWS)
        self.execute_peak_rss_pg("1M x 4", MILLION, MILLION_ROWS)

    def execute_rss(self, session, sql, rows):
        """One execute of `sql` in a fresh process: its peak RSS, the RSS before it and the RSS the
        process keeps once it has answered (what it gave back), in MiB."""
        s, cid = session()
        try:
            _, raw, base, peak = s.measured_call("db_queries_execute",
                                                 {"connectionId": cid, "query": sql, "options": NO_LIMIT})
            expect_rows(Session.answer(raw), rows)
            # Memory is handed back just after the answer is written.
            time.sleep(0.5)
            return peak / 1024.0, base / 1024.0, s.status_kib("VmRSS") / 1024.0
        finally:
            s.close()

    def execute_peak_rss_pg(self, label, sql, rows):
        """Peak RSS of one execute in a fresh process, beside psql's for the same query."""
        name = "peak RSS MiB (not ms), db_queries_execute, PostgreSQL, %s" % label
        figures = self.ours_or_note(name, lambda: self.execute_rss(self.pg_session, sql, rows))
        psql = peak_rss_kib(["psql", "-X", "-At", "-c", sql, self.opts.pg_conninfo]) / 1024.0
        self.record(name, figures and figures[0], "psql -At -c > /dev/null, peak RSS MiB", psql)
        if figures:
            ours, base, after = figures
            self.notes.append("%s: quillmere %.1f MiB (RSS %.1f MiB before it, %.1f MiB after it: %.1f MiB kept), "
                              "psql %.1f MiB" % (name, ours, base, after, after - base, psql))

    def execute_my(self):
        name = "db_queries_execute, MariaDB, 100k x 10"
        ours = self.ours_or_note(name, lambda: self.execute(self.my_session))
        self.record(name, ours, "mariadb -N -B -e > /dev/null", self.mariadb_cli_ms(WIDE))
        self.record(name, ours, "Connector/C fetch loop (floor)", self.my_floor_ms({"wide": WIDE})["wide"])
        self.execute_peak_rss_my()
        self.stream_my()

    def mariadb_argv(self, sql, *flags):
        o = self.opts
        return mariadb_argv(o.my_host, o.my_port, o.my_user, o.my_ca, o.my_db, sql, *flags)

    def execute_peak_rss_my(self):
        """Peak RSS of one 100k x 10 execute in a fresh process, beside the mariadb client's."""
        name = "peak RSS MiB (not ms), db_queries_execute, MariaDB, 100k x 10"
        figures = self.ours_or_note(name, lambda: self.execute_rss(self.my_session, WIDE, WIDE_ROWS))
        cli = peak_rss_kib(self.mariadb_argv(WIDE)) / 1024.0
        self.record(name, figures and figures[0], "mariadb -N -B -e > /dev/null, peak RSS MiB", cli)
        if figures:
            self.notes.append("%s: quillmere %.1f MiB (RSS %.1f MiB before it), mariadb %.1f MiB" % (
                name, figures[0], figures[1], cli))

    def stream_my(self):
        size = STREAM_SIZES[-1]
        name = "db_queries_execute_stream, MariaDB, %dk rows" % (size // 1000)
        sql = stream_sql(size)
        result = self.ours_or_note(name, lambda: self.streams(sql, size, self.my_session))
        quick = median_ms([timed_process(self.mariadb_argv(sql, "--quick")) for _ in range(self.opts.runs)])
        self.record(name, result and result["ms"], "mariadb --quick -N -B -e > /dev/null", quick)
        self.stream_note(name, size, result)

    def execute_sqlite(self):
        name = "db_queries_execute, SQLite, 100k x 10"
        ours = self.ours_or_note(name, lambda: self.execute(self.sqlite_session))
        argv = ["sqlite3", self.opts.sqlite, WIDE]
        raw = median_ms([timed_process(argv) for _ in range(self.opts.runs)])
        self.record(name, ours, "sqlite3 shell > /dev/null", raw)

    def clickhouse(self):
        name = "db_queries_execute, ClickHouse 18.16, 100k x 5"
        ours = self.ours_or_note(name, lambda: self.execute(self.ch_session, CH_WIDE))
        self.record(name, ours, "curl, same POST > /dev/null", self.curl_ch_ms(CH_WIDE))
        rss = "peak RSS MiB (not ms), db_queries_execute, ClickHouse 18.16, 100k x 5"
        figures = self.ours_or_note(rss, lambda: self.execute_rss(self.ch_session, CH_WIDE, WIDE_ROWS))
        if figures:
            self.notes.append("%s: quillmere %.1f MiB (RSS %.1f MiB before it)" % (rss, figures[0], figures[1]))
        size = 1_000_000
        name = "db_queries_execute_stream, ClickHouse 18.16, 1M x 4"
        result = self.ours_or_note(name, lambda: self.streams(CH_MILLION, size, self.ch_session))
        self.record(name, result and result["ms"], "curl, same POST > /dev/null", self.curl_ch_ms(CH_MILLION))
        self.stream_note(name, size, result)

    def stream(self, floor):
        for size in STREAM_SIZES:
            name = "db_queries_execute_stream, %dk rows" % (size // 1000)
            sql = stream_sql(size)
            result = self.ours_or_note(name, lambda: self.streams(sql, size))
            self.record(name, result and result["ms"], "libpq fetch loop (floor)", floor["stream%d" % size])
            self.record(name, result and result["ms"], "libpq single-row binary loop",
                        floor["stream%d%s" % (size, SINGLE_ROW_BINARY)])
            self.stream_note(name, size, result)

    def streams(self, sql, size, session=None):
        """fresh_stream --runs times: the median time, the highest peak RSS."""
        options = dict(NO_LIMIT, queryId="bench-stream")
        runs = [fresh_stream(session or self.pg_session, sql, size, options) for _ in range(self.opts.runs)]
        return dict(runs[-1], ms=statistics.median(r["ms"] for r in runs), peak=max(r["peak"] for r in runs))

    def stream_note(self, name, size, result):
        """The rate, events and memory of `streams`' result, when it was measured."""
        if result:
            self.notes.append("%s: %.0f rows/s, %d events, peak RSS %.1f MiB (RSS %.1f MiB before it)" % (
                name, size / (result["ms"] / 1000.0), result["events"], result["peak"] / 1024.0,
                result["base"] / 1024.0))

    def rows_list(self, floor):
        s, cid = self.pg_session()
        try:
            for page in PAGES:
                name = "rows_list page %d of %d, 1M rows" % (page, PAGE_SIZE)
                # On PostgreSQL the database is the connection's and the table is schema-qualified.
                args = {"connectionId": cid, "databaseName": self.opts.pg_db, "table": "public.bench_million",
                        "page": page, "pageSize": PAGE_SIZE}
                ours = self.ours_or_note(name, lambda: self.repeat(s, "rows_list", args,
                                                                   lambda r: expect_rows(r, PAGE_SIZE)))
                self.record(name, ours, "libpq same page (floor)", floor["page%d" % page])
                self.record(name, ours, "libpq same page, single-row binary",
                            floor["page%d%s" % (page, SINGLE_ROW_BINARY)])
        finally:
            s.close()

    def redis_scan(self):
        """Every page of the key listing, as the key browser walks it, against redis-cli's own scan
        (which asks for no type or expiry)."""
        name = "redis_scan_keys_paged, 100k keys, COUNT %d, every page" % SCAN_COUNT

        def run():
            s, cid = self.redis_session()
            try:
                samples, pages = key_walks(s, cid, REDIS_DB, REDIS_PATTERN, SCAN_COUNT, REDIS_KEYS, self.opts.runs)
                self.notes.append("%s: %d pages, each with one pipelined TYPE and TTL per key" % (name, pages))
                return median_ms(samples)
            finally:
                s.close()

        ours = self.ours_or_note(name, run)
        cli = ["redis-cli", "-h", self.opts.redis_host, "-p", str(self.opts.redis_port), "-n", str(REDIS_DB)]
        scan, scan_name = redis_cli_scan(cli, REDIS_PATTERN, SCAN_COUNT)
        self.record(name, ours, scan_name, median_ms([timed_process(scan) for _ in range(self.opts.runs)]))
        # The server's own share: the same SCAN steps run inside the server, with no network.
        walk_inside = ("local c, n = '0', 0 repeat local r = redis.call('SCAN', c, 'MATCH', ARGV[1], 'COUNT', "
                       "ARGV[2]) c, n = r[1], n + #r[2] until c == '0' return n")
        inside = cli + ["EVAL", walk_inside, "0", REDIS_PATTERN, str(SCAN_COUNT)]
        self.record(name, ours, "the same SCAN steps inside the server (EVAL, floor)",
                    median_ms([timed_process(inside) for _ in range(self.opts.runs)]))

    def cold_start(self):
        # Each round takes one sample of the argon2 CLI and one of each start, one after the other.
        samples, _ = cold_start.rounds([self.opts.exe], self.opts.runs, self.work)
        argon_ms = median_ms(samples["argon2"])
        for measure, name in (("new", "cold start, new data directory"),
                              ("existing", "cold start, existing data directory")):
            self.record(name, median_ms(samples[(self.opts.exe, measure)]), "argon2 CLI, same parameters", argon_ms)
        self.notes.append("exit after the end of input (one answer given): %.1f ms" %
                          median_ms(samples[(self.opts.exe, "exit")]))

    def run(self):
        if self.opts.only == "cold_start":
            self.cold_start()
            self.print_table()
            return
        if self.opts.only == "clickhouse":
            self.clickhouse()
            self.print_table()
            return
        if self.opts.only == "rows_list":
            self.rows_list(self.floor_ms(page_queries()))
            self.print_table()
            return
        if self.opts.only == "mariadb":
            self.execute_my()
            self.print_table()
            return
        if self.opts.only == "execute":
            self.execute_pg(self.floor_ms({"wide": WIDE}))
            self.execute_my()
            self.print_table()
            return
        queries = {"wide": WIDE}
        queries.update(("stream%d" % size, stream_sql(size)) for size in STREAM_SIZES)
        queries.update(page_queries())
        floor = self.floor_ms(queries)
        self.execute_pg(floor)
        if not self.opts.postgresql_only:
            self.execute_my()
        self.stream(floor)
        self.rows_list(floor)
        if not self.opts.postgresql_only:
            self.execute_sqlite()
            self.redis_scan()
            self.clickhouse()
            self.cold_start()
        self.print_table()

    def print_table(self):
        print("machine: %s, %s CPUs, %s; %s" % (cpu_model(), os.cpu_count(), mem_total(), platform.platform()))
        print("load average at the end: %s; runs per measure: %d (medians)\n" % (load_average(), self.opts.runs))
        print("| measure | quillmere ms | raw client | raw ms | ratio |")
        print("|---|---:|---|---:|---:|")
        for measure, ours, raw_name, raw, ratio in self.rows:
            print("| %s | %s | %s | %s | %s |" % (measure, fmt(ours), raw_name, fmt(raw),
                                                  "%.2fx" % ratio if ratio is not None else "-"))
        for note in self.notes:
            print("\n- " + note, end="")
        print()


def stream_sql(size):
    # Only a statement that limits its own rows takes the streaming way; any other is read whole
    # and sent as one "rows" event.
    return "%s LIMIT %d" % (MILLION, size)


def page_queries():
    """The floor's statement for each page rows_list reads, by name."""
    return {"page%d" % page: "%s LIMIT %d OFFSET %d" % (MILLION, PAGE_SIZE, (page - 1) * PAGE_SIZE)
            for page in PAGES}


def expect_rows(result, count):
    rows = result.get("rows") if isinstance(result, dict) else None
    if rows is None or len(rows) != count:
        raise CommandFailed("expected %d rows, got %s" % (count, "none" if rows is None else len(rows)))


def fmt(ms):
    if ms is None:
        return "-"
    return "%.2f" % ms if ms < 10 else "%.1f" % ms


def cpu_model():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor()


def mem_total():
    with open("/proc/meminfo") as info:
        kib = int(info.readline().split()[1])
    return "%.1f GiB memory" % (kib / 1048576.0)


def main():
    p = bench_arguments(runs=7)
    p.add_argument("--work", required=True)
    # Where the servers and the data are; every measure but the start's needs them.
    servers = ("--floor", "--pg-conninfo", "--pg-host", "--pg-db", "--pg-user", "--pg-ca", "--sqlite", "--my-floor",
               "--my-host", "--my-db", "--my-user", "--my-ca", "--redis-host", "--ch-host", "--ch-user")
    for flag in servers:
        p.add_argument(flag)
    ports = ("--pg-port", "--my-port", "--redis-port", "--ch-port")
    for flag in ports:
        p.add_argument(flag, type=int)
    # One engine's or command's measures alone, for a machine others share.
    p.add_argument("--only", choices=["clickhouse", "cold_start", "execute", "mariadb", "rows_list"])
    p.add_argument("--postgresql-only", action="store_true", help="only the PostgreSQL measures")
    opts = p.parse_args()
    if opts.only != "cold_start":
        missing = [flag for flag in servers + ports if getattr(opts, flag[2:].replace("-", "_")) is None]
        if missing:
            p.error("the server measures need " + " ".join(missing))
    Bench(opts).run()


if __name__ == "__main__":
    main()
