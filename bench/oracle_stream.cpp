// 1,000,000 rows streamed from a client that makes them as they are fetched, through the Oracle
// provider's worker thread and execute_read_streaming: rows per second through the fetch, the
// conversion, the chunk channel and the sink, and how far the resident set grows while the rows
// flow (it should stay flat: at most two chunks wait between the threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "domain/database/query_result.h"
#include "oracle_generated_client.h"
#include "providers/database/oracle/driver.h"
#include "providers/database/oracle/oracle_provider.h"

namespace {

using namespace quillmere;

constexpr std::uint64_t kRows = 1000000;

// A result set of kRows rows (NUMBER id, VARCHAR2 name, BINARY_DOUBLE ratio), whatever the query.
bench::GeneratedResult generated_rows(const std::string&) {
  return {{{"ID", {OracleType::Number, 10, 0, 0, 0}, false},
           {"NAME", {OracleType::Varchar2, 0, 0, 0, 40}, true},
           {"RATIO", {OracleType::BinaryDouble}, true}},
          kRows,
          [](std::uint64_t n) {
            return OracleRow{OracleValue{std::to_string(n)}, OracleValue{"item-" + std::to_string(n)},
                             OracleValue{static_cast<double>(n % 97) + 0.5}};
          }};
}

void oracle_stream(benchmark::State& state) {
  // A client folder holding the library file, as the provider checks before loading.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "qm-bench-oracle-instantclient-23";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "libclntsh.so").flush();
  auto runtime = std::make_shared<OracleClientRuntime>();
  runtime->driver = std::make_shared<bench::GeneratedDriver>(&generated_rows);
  ProviderBuild build;
  build.database_type = DatabaseType::Oracle;
  build.driver_dir = dir.string();
  build.oracle_client_major = 23;
  OracleProvider provider(std::move(build), runtime);
  provider.connect("oracle://bench:bench@127.0.0.1:1521/svc");
  long growth = 0;
  for (auto _ : state) {
    std::uint64_t rows = 0;
    long first = 0;
    long highest = 0;
    provider.execute_read_streaming(
        "SELECT id, name, ratio FROM t", {}, 1000,
        [&](QueryResult chunk) {
          rows += chunk.rows.size();
          const long now = bench::rss_kib();
          if (first == 0) first = now;
          highest = std::max(highest, now);
        },
        std::nullopt);
    if (rows != kRows) state.SkipWithError("the stream lost rows");
    growth = std::max(growth, highest - first);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["rss_growth_kib"] = static_cast<double>(growth);
  provider.disconnect();
  std::filesystem::remove_all(dir);
}

}  // namespace

// Real time: the rows are fetched and converted on the worker thread, not the timed one.
BENCHMARK(oracle_stream)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
