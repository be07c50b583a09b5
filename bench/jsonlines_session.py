"""What the benchmarks share: a client of the quillmere executable's JSON-lines transport, the
options every bench reads the same way, the test servers' environment, and timing and RSS figures
of a process.

Replies are matched by the raw prefix '{"id":N,' so that a timed call never waits for Python to
parse a large answer; the caller parses what it checks after the clock has stopped.
"""

import argparse
import collections
import json
import os
import statistics
import subprocess
import time
import urllib.parse

# The executable scripts/build makes in this checkout.
DEFAULT_EXE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "quillmere")
# What a benchmark's execute asks for: every row, whatever the settings' auto-limit.
NO_LIMIT = {"autoLimit": {"mode": "disabled"}}


class CommandFailed(Exception):
    pass


def data_home_env(data_home):
    """The environment of an executable that keeps its data directory under `data_home`."""
    return dict(os.environ, HOME=data_home, XDG_DATA_HOME=os.path.join(data_home, "data"))


class Session:
    def __init__(self, exe, data_home, stderr=subprocess.DEVNULL):
        env = data_home_env(data_home)
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=1 << 20,
                                     stderr=stderr, env=env)
        self.out = self.proc.stdout
        self.next_id = 1
        self.next_channel = 1

    def send(self, cmd, args):
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "cmd": cmd, "args": args}, separators=(",", ":"))
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return request_id

    def wait_raw(self, request_id, on_channel=None):
        """Reads lines until the reply of request_id; returns its raw line."""
        prefix = b'{"id":%d,' % request_id
        while True:
            line = self.out.readline()
            if not line:
                raise CommandFailed("quillmere closed its output (exit %s)" % self.proc.poll())
            if line.startswith(prefix):
                return line
            if on_channel is not None and line.startswith(b'{"channel":'):
                on_channel(line)

    @staticmethod
    def answer(raw):
        reply = json.loads(raw)
        if "err" in reply:
            raise CommandFailed(json.dumps(reply["err"]))
        return reply["ok"]

    def call(self, cmd, args):
        return self.answer(self.wait_raw(self.send(cmd, args)))

    def create(self, db_type, config, name="bench"):
        """Saves a connection of `db_type` with `config` under `name` (unique in the data
        directory); answers its id."""
        return self.call("connections_create", {"data": {"name": name, "type": db_type, "config": config}})["id"]

    def connect(self, db_type, config, name="bench"):
        """Saves a connection as `create` does and opens it; answers its id."""
        connection_id = self.create(db_type, config, name)
        self.call("connections_connect", {"id": connection_id})
        return connection_id

    def timed_call(self, cmd, args, on_channel=None):
        """(seconds from the request to the last byte of the reply, raw reply)."""
        start = time.perf_counter()
        raw = self.wait_raw(self.send(cmd, args), on_channel)
        return time.perf_counter() - start, raw

    def measured_call(self, cmd, args, on_channel=None):
        """timed_call with the process's memory over it: (seconds, raw reply, RSS KiB before it, peak
        RSS KiB during it)."""
        base = self.reset_peak_rss()
        seconds, raw = self.timed_call(cmd, args, on_channel)
        return seconds, raw, base, self.peak_rss_kib()

    def timed_stream(self, connection_id, sql, options, rows):
        """db_queries_execute_stream of `sql` on a channel of its own, which must end in "done" with
        `rows` rows streamed (CommandFailed otherwise): (seconds to the reply, channel messages). Only
        the last event is parsed, so the clock measures the program rather than Python."""
        seen = {"messages": 0, "last": None}

        def on_channel(line):
            seen["messages"] += 1
            head = line[:200]
            if b'"type":"done"' in head or b'"type":"error"' in head:
                seen["last"] = json.loads(line)["message"]

        seconds, raw = self.timed_call("db_queries_execute_stream", {
            "connectionId": connection_id, "query": sql, "options": options,
            "onEvent": self.channel_reference()}, on_channel)
        self.answer(raw)
        last = seen["last"]
        if not last or last["type"] != "done" or last["data"]["totalStreamed"] != rows:
            raise CommandFailed("the stream of %d rows ended with %s" % (rows, json.dumps(last)[:300]))
        return seconds, seen["messages"]

    def channel_reference(self):
        reference = "__CHANNEL__:%d" % self.next_channel
        self.next_channel += 1
        return reference

    def status_kib(self, field):
        with open("/proc/%d/status" % self.proc.pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def reset_peak_rss(self):
        """Starts the peak over from the current RSS (start-up's Argon2id alone takes 19 MiB)."""
        with open("/proc/%d/clear_refs" % self.proc.pid, "w") as refs:
            refs.write("5")
        return self.status_kib("VmRSS")

    def peak_rss_kib(self):
        return self.status_kib("VmHWM")

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def fresh_stream(open_session, sql, rows, options):
    """One stream in a process of its own (`open_session()` answers a session and a connection id),
    so that its peak RSS is this stream's alone: {"ms", "events", "peak", "base", "cpu"}, RSS in
    KiB, the process's CPU time during the stream in ms."""
    s, connection_id = open_session()
    try:
        base = s.reset_peak_rss()
        cpu = cpu_seconds(s.proc.pid)
        seconds, messages = s.timed_stream(connection_id, sql, options, rows)
        return {"ms": seconds * 1000.0, "events": messages, "peak": s.peak_rss_kib(), "base": base,
                "cpu": (cpu_seconds(s.proc.pid) - cpu) * 1000.0}
    finally:
        s.close()


def key_walks(s, connection_id, database, pattern, count, keys, runs):
    """Every page of redis_scan_keys_paged over the keys `pattern` matches, as the key browser walks
    them, `runs` times after one warm-up; each walk must see `keys` keys (CommandFailed otherwise):
    (the walks' seconds, the pages of one walk)."""
    samples = []
    for _ in range(runs + 1):
        start, cursor, seen, pages = time.perf_counter(), None, 0, 0
        while True:
            page = s.call("redis_scan_keys_paged", {"connectionId": connection_id, "database": str(database),
                                                    "pattern": pattern, "cursor": cursor, "count": count})
            seen, pages, cursor = seen + len(page["items"]), pages + 1, page["nextCursor"]
            if cursor is None:
                break
        samples.append(time.perf_counter() - start)
        if seen != keys:
            raise CommandFailed("expected %d keys, the scan gave %d" % (keys, seen))
    return samples[1:], pages


def bench_arguments(runs=None, baseline=False):
    """An argument parser with --exe (this checkout's build unless given), and --runs with its
    default and --baseline (another executable measured in the same run) when asked for."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=DEFAULT_EXE, help="the quillmere executable (default: %(default)s)")
    if runs is not None:
        parser.add_argument("--runs", type=int, default=runs)
    if baseline:
        parser.add_argument("--baseline", help="another quillmere executable, measured in the same run")
    return parser


def pg_arguments(parser):
    """Adds --host, --port, --db, --user and --ca (no TLS without it) of a PostgreSQL server given
    on the command line; its password comes from PGPASSWORD."""
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--db", default="qm_bench")
    parser.add_argument("--user", required=True)
    parser.add_argument("--ca")
    return parser


# A server of scripts/test-servers, as its environment names it.
Server = collections.namedtuple("Server", "user password host port database ca")


def test_server(engine):
    """The server of `engine` ("PG", "MYSQL", "CLICKHOUSE", "REDIS") from QM_TEST_<engine>_URL, with
    QM_TEST_<engine>_CA where it has one; `database` is the URL's path ("" when it has none)."""
    url = urllib.parse.urlsplit(os.environ["QM_TEST_%s_URL" % engine])
    return Server(urllib.parse.unquote(url.username or ""), urllib.parse.unquote(url.password or ""),
                  url.hostname, url.port, url.path.strip("/"), os.environ.get("QM_TEST_%s_CA" % engine))


def server_config(db_type, host, port, database, user, password, ca=None):
    """A server connection's config: password login, TLS with the server's certificate checked
    against `ca`, or no TLS without one."""
    return {"type": db_type, "host": host, "port": int(port), "database": database,
            "auth": {"type": "password", "username": user, "password": password},
            "ssl": {"mode": "verify-full", "caCert": ca} if ca else {"mode": "disable"}}


def pg_conninfo(host, port, user, database, ca=None):
    """libpq's connection string for the same server: the certificate checked against `ca`, or no
    TLS without one; the password comes from PGPASSWORD."""
    return "host=%s port=%s user=%s dbname=%s sslmode=%s" % (
        host, port, user, database, "verify-full sslrootcert=" + ca if ca else "disable")


def psql(conninfo, sql, env=None):
    """Runs `sql` through psql on `conninfo`, stopping at its first error; answers the run's seconds,
    psql's own start and login included."""
    return timed_process(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql, conninfo], env=env)


def mariadb_argv(host, port, user, ca, database, sql, *flags):
    """The mariadb client running `sql` on `database` (on none when it is None), the server's
    certificate checked, rows as tab-separated text without names; the password comes from
    MYSQL_PWD."""
    return ["mariadb", "--no-defaults", "-h", host, "-P", str(port), "-u", user, "--ssl-ca=" + ca,
            "--ssl-verify-server-cert", "-N", "-B", *flags, "-e", sql] + ([database] if database else [])


def clickhouse_curl(host, port, user, password, sql, out="/dev/null"):
    """curl sending the same POST as the provider's (URL parameters, credential headers), the body
    written to `out`: (argv, the standard input it reads). The credentials reach curl through its
    standard input, never its arguments."""
    url = "http://%s:%s/?default_format=JSONCompact&database=default&output_format_json_quote_denormals=1" % (
        host, port)
    config = 'header = "X-ClickHouse-User: %s"\nheader = "X-ClickHouse-Key: %s"\n' % (user, password)
    return ["curl", "-sS", "--fail", "--config", "-", "--data-binary", sql, "-o", out, url], config.encode()


def redis_cli_scan(cli, pattern, count):
    """redis-cli's own walk of the keys `pattern` matches (`cli` is its command line to the server),
    COUNT `count` where this redis-cli takes it (from Redis 7.2 on): (argv, its name in a table)."""
    argv = cli + ["--scan", "--pattern", pattern]
    usage = subprocess.run(["redis-cli", "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
    if b"--count" in usage:
        return argv + ["--count", str(count)], "redis-cli --scan --count %d" % count
    return argv, "redis-cli --scan (COUNT 10: this redis-cli has no --count)"


def median_ms(samples):
    """The median of samples in seconds, in milliseconds."""
    return statistics.median(samples) * 1000.0


def timed_process(argv, stdin_bytes=None, env=None):
    """Seconds of one run of a program, from its start to its exit; its output is discarded."""
    start = time.perf_counter()
    subprocess.run(argv, input=stdin_bytes, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True, env=env)
    return time.perf_counter() - start


def timed_peak_rss(argv, stdin_bytes=None, env=None):
    """(seconds, peak RSS KiB) of one run of a program, the peak as GNU time reports it. Not from
    this process's own wait4: a child's peak starts at the RSS of the process it was forked from,
    and Python's is large after reading the replies."""
    start = time.perf_counter()
    report = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, input=stdin_bytes, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=True, env=env)
    seconds = time.perf_counter() - start
    return seconds, int(report.stderr.decode().strip().splitlines()[-1])


def peak_rss_kib(argv, env=None):
    """The peak RSS KiB of one run of a program (timed_peak_rss)."""
    return timed_peak_rss(argv, env=env)[1]


def floor_medians(argv, queries):
    """Median real time per statement of a Google Benchmark floor program run with repetitions, by
    name: `argv` is the program, its flags and its connection's arguments; each of `queries`
    ({name: sql}) follows as name=sql."""
    argv = argv[:1] + ["--benchmark_format=json", "--benchmark_report_aggregates_only=true"] + argv[1:]
    argv += ["%s=%s" % (name, sql) for name, sql in queries.items()]
    report = json.loads(subprocess.run(argv, stdout=subprocess.PIPE, check=True).stdout)
    # One repetition reports no aggregates: its one run is the median.
    kept = [b for b in report["benchmarks"] if b.get("aggregate_name") == "median"] or report["benchmarks"]
    return {b["run_name"].split("/")[0]: b["real_time"] for b in kept}


def cpu_seconds(pid):
    """User and system CPU time of a process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def load_average():
    """The machine's load averages over 1, 5 and 15 minutes, as one line."""
    return " ".join("%.1f" % x for x in os.getloadavg())
