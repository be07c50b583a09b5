"""Cancel latency per engine, through the real executable's JSON-lines transport: a long statement
is started with a query id, and once it is listed as running `db_queries_cancel` is sent; the
figures are the time until the cancel's answer and until the statement's own answer (QUERY_002),
median and worst of N rounds. Beside them the engine's own cancel where it has one: PostgreSQL
`pg_cancel_backend` from a second psql session, ClickHouse `KILL QUERY ... SYNC` over HTTP, timed
until the cancelled client gets its answer.

  eval "$(scripts/test-servers env)"; scripts/build --target quillmere
  python3 bench/cancel_latency.py [--exe build/quillmere] [--rounds 50]
"""

import base64
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jsonlines_session import Session, bench_arguments, server_config, test_server  # noqa: E402


LONG = {
    "postgresql": "SELECT pg_sleep(60)",
    "sqlite": "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000000) "
              "SELECT count(*) FROM c",
    "clickhouse": "SELECT count() FROM system.numbers WHERE sleepEachRow(0.5) = 0 LIMIT 120 "
                  "SETTINGS max_block_size = 1",
}


def through_quillmere(session, connection_id, engine, rounds):
    cancel_answers, statement_answers = [], []
    for i in range(rounds):
        query_id = "bench-cancel-%d" % i
        run = session.send("db_queries_execute", {"connectionId": connection_id, "query": LONG[engine],
                                                  "options": {"queryId": query_id}})
        deadline = time.monotonic() + 10
        while query_id not in session.call("db_queries_list_active", {}):
            if time.monotonic() > deadline:
                raise RuntimeError("%s never started" % query_id)
            time.sleep(0.005)
        time.sleep(0.1)  # on the server by now
        start = time.perf_counter()
        cancel = session.send("db_queries_cancel", {"queryId": query_id})
        replies = {}
        while len(replies) < 2:
            line = session.out.readline()
            if not line:
                raise RuntimeError("quillmere closed its output")
            for request_id in (cancel, run):
                if line.startswith(b'{"id":%d,' % request_id):
                    replies[request_id] = time.perf_counter() - start
        cancel_answers.append(replies[cancel])
        statement_answers.append(replies[run])
    return cancel_answers, statement_answers


def pg_own_cancel(url, rounds):
    env = dict(os.environ, PGSSLMODE="require")
    times = []
    canceller = subprocess.Popen(["psql", "-qAt", url], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=env, text=True)
    for i in range(rounds):
        tag = "bench_own_cancel_%d" % i
        sleeper = subprocess.Popen(["psql", "-qAt", url, "-c", "SELECT pg_sleep(60) AS %s" % tag],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        pid = ""
        while not pid:
            canceller.stdin.write("SELECT coalesce(max(pid)::text, '') FROM pg_stat_activity "
                                  "WHERE query LIKE '%%AS %s' AND state = 'active';\n" % tag)
            canceller.stdin.flush()
            pid = canceller.stdout.readline().strip()
        time.sleep(0.1)
        start = time.perf_counter()
        canceller.stdin.write("SELECT pg_cancel_backend(%s);\n" % pid)
        canceller.stdin.flush()
        canceller.stdout.readline()
        sleeper.wait(timeout=30)
        times.append(time.perf_counter() - start)
    canceller.stdin.close()
    canceller.wait()
    return times


def ch_post(ch, sql, query_id=None):
    target = "http://%s:%s/" % (ch.host, ch.port) + ("?query_id=" + query_id if query_id else "")
    request = urllib.request.Request(target, data=sql.encode(), method="POST")
    request.add_header("Authorization",
                       "Basic " + base64.b64encode(("%s:%s" % (ch.user, ch.password)).encode()).decode())
    try:
        with urllib.request.urlopen(request, timeout=60) as reply:
            return reply.read().decode()
    except Exception as error:  # the killed query answers an error
        return str(error)


def ch_own_cancel(ch, rounds):
    times = []
    for i in range(rounds):
        query_id = "bench-own-kill-%d-%d" % (os.getpid(), i)
        sleeper = threading.Thread(target=ch_post, args=(ch, LONG["clickhouse"], query_id))
        sleeper.start()
        while ch_post(ch, "SELECT count() FROM system.processes WHERE query_id = '%s'" % query_id).strip() != "1":
            time.sleep(0.005)
        time.sleep(0.1)
        start = time.perf_counter()
        ch_post(ch, "KILL QUERY WHERE query_id = '%s' SYNC" % query_id)
        sleeper.join(timeout=30)
        times.append(time.perf_counter() - start)
    return times


def show(label, times):
    print("  %-44s median %7.1f ms   worst %7.1f ms" % (label, statistics.median(times) * 1000, max(times) * 1000))


def main():
    p = bench_arguments()
    p.add_argument("--rounds", type=int, default=50)
    opts = p.parse_args()
    with tempfile.TemporaryDirectory() as home:
        session = Session(opts.exe, home)
        engines = []
        if os.environ.get("QM_TEST_PG_URL"):
            pg = test_server("PG")
            engines.append(("postgresql", server_config("postgresql", pg.host, pg.port, pg.database, pg.user,
                                                        pg.password, pg.ca)))
        engines.append(("sqlite", {"type": "sqlite", "filePath": os.path.join(home, "bench.sqlite")}))
        if os.environ.get("QM_TEST_CLICKHOUSE_URL"):
            ch = test_server("CLICKHOUSE")
            engines.append(("clickhouse", server_config("clickhouse", ch.host, ch.port, "default", ch.user,
                                                        ch.password)))
        print("cancel latency, %d rounds each" % opts.rounds)
        for engine, config in engines:
            connection_id = session.connect(engine, config, "bench " + engine)
            cancel_answers, statement_answers = through_quillmere(session, connection_id, engine, opts.rounds)
            print(engine)
            show("db_queries_cancel answered", cancel_answers)
            show("cancelled execute answered (QUERY_002)", statement_answers)
            if engine == "postgresql":
                show("pg_cancel_backend, psql's statement back", pg_own_cancel(os.environ["QM_TEST_PG_URL"], opts.rounds))
            elif engine == "clickhouse":
                show("KILL QUERY SYNC, HTTP client's answer", ch_own_cancel(ch, opts.rounds))
            else:
                print("  (no cancel tool of its own: the shell interrupts on a signal)")
        session.close()


if __name__ == "__main__":
    main()
