// A logical Oracle backup of one table of 1,000,000 rows made by a client stand-in a fetch at a
// time, through the backup engine: the worker's INSERT rendering, the batch channel, the frame
// writer and the 8 KiB buffered file. Rows per second, and how far the resident set grows while
// the dump is written (it should stay flat: the writer holds at most the channel's batches).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "domain/connections/connection_config.h"
#include "oracle_generated_client.h"
#include "providers/backup_restore/clients/oracle/provider.h"

namespace {

using namespace quillmere;

constexpr std::uint64_t kRows = 1000000;
constexpr char kRowQuery[] = "SELECT \"ID\", \"NAME\", \"RATIO\" FROM \"BENCH\".\"T\"";

bench::GeneratedResult texts(std::vector<std::string> values) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(values));
  return {{{"VALUE", {OracleType::Varchar2, 0, 0, 0, 4000}, true}},
          shared->size(),
          [shared](std::uint64_t n) { return OracleRow{OracleValue{(*shared)[n]}}; }};
}

// The catalogue of schema BENCH with table T, and T's rows.
bench::GeneratedResult catalogue(const std::string& sql) {
  if (sql == kRowQuery) {
    return {{{"ID", {OracleType::Number, 10, 0, 0, 0}, false},
             {"NAME", {OracleType::Varchar2, 0, 0, 0, 40}, true},
             {"RATIO", {OracleType::BinaryDouble}, true}},
            kRows,
            [](std::uint64_t n) {
              return OracleRow{OracleValue{std::to_string(n)}, OracleValue{"item-" + std::to_string(n)},
                               OracleValue{static_cast<double>(n % 97) + 0.5}};
            }};
  }
  if (sql.find("FROM all_users") != std::string::npos) return texts({"BENCH"});
  if (sql.find("FROM ALL_TABLES") != std::string::npos) return texts({"T"});
  if (sql.find("GET_DDL('TABLE'") != std::string::npos) {
    return texts(
        {"CREATE TABLE \"BENCH\".\"T\" (\"ID\" NUMBER(10), \"NAME\" VARCHAR2(40), \"RATIO\" BINARY_DOUBLE)"});
  }
  if (sql.find("FROM ALL_TAB_COLUMNS") != std::string::npos) return texts({"ID", "NAME", "RATIO"});
  return texts({});  // sequences, foreign keys, the readability probe, the transform settings
}

void oracle_dump(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qm-bench-oracle-dump";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "oracle-instantclient-23");
  std::ofstream(dir / "oracle-instantclient-23" / "libclntsh.so").flush();
  auto runtime = std::make_shared<OracleClientRuntime>();
  runtime->driver = std::make_shared<bench::GeneratedDriver>(&catalogue);
  OracleBackupEngine engine(std::make_shared<const std::filesystem::path>(dir), runtime);
  ConnectionConfig connection;
  connection.type = DatabaseType::Oracle;
  connection.options = Json{{"oracleInstantClientDir", (dir / "oracle-instantclient-23").string()}};
  BackupConfig config;
  config.output_path = (dir / "bench.sql").string();

  long growth = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    std::filesystem::remove(config.output_path);
    const long first = bench::rss_kib();
    std::atomic<long> highest{first};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        highest = std::max(highest.load(), bench::rss_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const BackupResult result =
        engine.backup(config, "oracle://bench:bench@127.0.0.1:1521/svc", connection, {}, nullptr);
    done = true;
    sampler.join();
    bytes = result.file_size.value_or(0);
    growth = std::max(growth, highest.load() - first);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["rss_growth_kib"] = static_cast<double>(growth);
  state.counters["dump_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::filesystem::remove_all(dir);
}

}  // namespace

// Real time: the rows are rendered on the worker thread, not the timed one.
BENCHMARK(oracle_dump)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
