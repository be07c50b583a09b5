// The floor for moving rows out of PostgreSQL: libpq runs each statement and the loop only touches
// every value. NAME is the whole result in text (PQexec); NAME_single_row_binary is the road the
// core's execute takes, each row as it arrives (single-row mode) in binary. scripts/bench sets the
// core's commands against these times.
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

std::size_t touch_row(const PGresult* result, int row);

void fetch_all(benchmark::State& state, PGconn* conn, const std::string& sql) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    PgResultPtr result(PQexec(conn, sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      state.SkipWithError(PQerrorMessage(conn));
      return;
    }
    rows = PQntuples(result.get());
    std::size_t bytes = 0;
    for (int r = 0; r < rows; ++r) bytes += touch_row(result.get(), r);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Touches every value of row `row`; answers the bytes seen.
std::size_t touch_row(const PGresult* result, int row) {
  std::size_t bytes = 0;
  for (int c = 0; c < PQnfields(result); ++c) {
    const char* value = PQgetvalue(result, row, c);
    bytes += static_cast<std::size_t>(PQgetlength(result, row, c)) + static_cast<unsigned char>(*value);
  }
  return bytes;
}

void fetch_single_row_binary(benchmark::State& state, PGconn* conn, const std::string& sql) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    if (PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) != 1 ||
        PQsetSingleRowMode(conn) != 1) {
      state.SkipWithError(PQerrorMessage(conn));
      return;
    }
    rows = 0;
    std::size_t bytes = 0;
    bool failed = false;
    while (PGresult* raw = PQgetResult(conn)) {
      PgResultPtr result(raw);
      const ExecStatusType status = PQresultStatus(raw);
      if (status == PGRES_SINGLE_TUPLE) {
        bytes += touch_row(raw, 0);
        ++rows;
      } else if (status != PGRES_TUPLES_OK) {
        failed = true;
      }
    }
    if (failed) {
      state.SkipWithError(PQerrorMessage(conn));
      return;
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
    const std::string name = entry.substr(0, equals);
    const std::string sql = entry.substr(equals + 1);
    benchmark::RegisterBenchmark(name.c_str(), fetch_all, conn.get(), sql)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "_single_row_binary").c_str(), fetch_single_row_binary, conn.get(),
                                 sql)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
