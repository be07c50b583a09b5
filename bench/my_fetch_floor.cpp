// The floor for moving rows out of MariaDB: Connector/C runs each statement unbuffered and the loop
// only touches every value. scripts/bench sets the core's commands against these times.
//   bench_my_fetch_floor [benchmark flags] HOST PORT USER DATABASE CA NAME=SQL [NAME=SQL ...]
// The password comes from MYSQL_PWD, never the command line.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct MysqlClose {
  void operator()(MYSQL* conn) const { mysql_close(conn); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlClose>;

struct ResultFree {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultFree>;

void fetch_all(benchmark::State& state, MYSQL* conn, const std::string& sql) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
      state.SkipWithError(mysql_error(conn));
      return;
    }
    ResultPtr result(mysql_use_result(conn));
    const unsigned columns = mysql_num_fields(result.get());
    std::size_t bytes = 0;
    rows = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
      const unsigned long* lengths = mysql_fetch_lengths(result.get());
      for (unsigned c = 0; c < columns; ++c)
        bytes += lengths[c] + (row[c] ? static_cast<unsigned char>(*row[c]) : 0);
      ++rows;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s [benchmark flags] HOST PORT USER DATABASE CA NAME=SQL [NAME=SQL ...]\n",
                 argv[0]);
    return 2;
  }
  MysqlPtr conn(mysql_init(nullptr));
  mysql_ssl_set(conn.get(), nullptr, nullptr, argv[5], nullptr, nullptr);
  my_bool verify = 1;
  mysql_optionsv(conn.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  const char* password = std::getenv("MYSQL_PWD");
  if (!mysql_real_connect(conn.get(), argv[1], argv[3], password, argv[4],
                          static_cast<unsigned>(std::atoi(argv[2])), nullptr, 0)) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(conn.get()));
    return 1;
  }
  for (int i = 6; i < argc; ++i) {
    const std::string entry = argv[i];
    const std::size_t equals = entry.find('=');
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
