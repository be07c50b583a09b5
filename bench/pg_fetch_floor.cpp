// The floor for moving rows out of PostgreSQL: libpq runs each statement and the loop only touches
// every value. scripts/bench sets the core's commands against these times.
//   bench_pg_fetch_floor [benchmark flags] CONNINFO NAME=SQL [NAME=SQL ...]
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct PgConnFree {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnFree>;

struct PgResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultFree>;

void fetch_all(benchmark::State& state, PGconn* conn, const std::string& sql) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      state.SkipWithError(PQerrorMessage(conn));
      return;
    }
    rows = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    std::size_t bytes = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const char* value = PQgetvalue(result.get(), r, c);
        bytes +=
            static_cast<std::size_t>(PQgetlength(result.get(), r, c)) + static_cast<unsigned char>(*value);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [benchmark flags] CONNINFO NAME=SQL [NAME=SQL ...]\n", argv[0]);
    return 2;
  }
  PgConnPtr conn(PQconnectdb(argv[1]));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    std::fprintf(stderr, "connect: %s", PQerrorMessage(conn.get()));
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string entry = argv[i];
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "expected NAME=SQL, got %s\n", argv[i]);
      return 2;
    }
    benchmark::RegisterBenchmark(entry.substr(0, equals).c_str(), fetch_all, conn.get(),
                                 entry.substr(equals + 1))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
