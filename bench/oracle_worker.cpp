// The Oracle provider's own costs, on the scripted client (no Oracle client library or server is
// involved): a round trip through a connection's worker thread (queue, one-shot reply, the
// statement's registry bookkeeping), and the conversion of fetched values into result cells.
#include "providers/database/oracle/oracle_worker.h"

#include <benchmark/benchmark.h>

#include <memory>

#include "providers/database/oracle/oracle_values.h"
#include "support/fake_oracle_driver.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;

struct Worker {
  std::shared_ptr<testing::FakeOracleDriver> driver = std::make_shared<testing::FakeOracleDriver>();
  testing::TempDir dir;
  OracleWorkerHandle handle;

  Worker() {
    auto runtime = std::make_shared<OracleClientRuntime>();
    runtime->driver = driver;
    OracleConnectParams params;
    params.connect_string = "//127.0.0.1:1521/svc";
    params.client.client_dir = dir.write_file("ic/libclntsh.so", "").parent_path().string();
    params.runtime = runtime;
    handle = spawn_oracle_worker(std::move(params), std::make_shared<OracleStatementRegistry>());
  }
  ~Worker() { close_oracle_worker(handle); }
};

// One query of one row per iteration: send, serve on "oracle-conn", reply.
void BM_WorkerRoundTrip(benchmark::State& state) {
  Worker worker;
  for (auto _ : state) {
    QueryResult result = oracle_worker_query(worker.handle, "SELECT 1 FROM DUAL", {});
    benchmark::DoNotOptimize(result);
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkerRoundTrip)->UseRealTime();

// 100,000 rows of ten columns of mixed types: 1,000,000 cells converted.
void BM_ConvertMixedCells(benchmark::State& state) {
  const std::vector<OracleColumnType> types = {
      {OracleType::Number},        {OracleType::Varchar2},    {OracleType::BinaryDouble},
      {OracleType::Timestamp},     {OracleType::TimestampTz}, {OracleType::Raw},
      {OracleType::Number, 10, 2}, {OracleType::Date},        {OracleType::IntervalDs, 2, 0, 6},
      {OracleType::Nvarchar2}};
  OracleTimestamp stamp{2024, 3, 5, 14, 7, 9, 120000000, -5, -30};
  const OracleRow row = {OracleValue(std::string("123456")),
                         OracleValue(std::string("a customer name")),
                         OracleValue(1.5),
                         OracleValue(stamp),
                         OracleValue(stamp),
                         OracleValue(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}),
                         OracleValue(std::string("3.14")),
                         OracleValue(OracleTimestamp{2024, 3, 5}),
                         OracleValue(OracleIntervalDs{1, 2, 3, 4, 500000000}),
                         OracleValue(OracleNull{})};
  constexpr std::size_t kRows = 100000;
  for (auto _ : state) {
    ResultRows rows;
    rows.reserve(kRows, types.size());
    for (std::size_t i = 0; i < kRows; ++i) append_oracle_row(types, row, rows);
    benchmark::DoNotOptimize(rows);
  }
  state.counters["cells_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRows * types.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertMixedCells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
