// execute_read of 100,000 rows from the local ClickHouse against curl sending the same POST to
// /dev/null (the floor: the server's work and the transfer, no decoding).
//   QM_TEST_CLICKHOUSE_URL=http://qm:qmpass@127.0.0.1:58123/?database=default bench_clickhouse_read
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"

namespace {

using namespace quillmere;

const char* kQuery =
    "SELECT number AS id, toString(number) AS name, number * 0.5 AS ratio, toDecimal64(number, 2) AS price, "
    "toDate('2024-01-01') + number % 365 AS day FROM numbers(100000)";

std::string url() {
  const char* value = std::getenv("QM_TEST_CLICKHOUSE_URL");
  return value ? value : "";
}

void execute_read(benchmark::State& state) {
  ClickHouseProvider provider{ProviderConnectionConfig{}};
  provider.connect(url());
  std::size_t rows = 0;
  for (auto _ : state) {
    QueryResult result = provider.execute_read(kQuery, {});
    rows = result.rows.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

// The bench's own server is on the loopback address with the test credentials; the password is
// handed to curl in a header as the provider sends it.
void curl_post(benchmark::State& state) {
  const std::string command =
      "curl -s -o /dev/null -H 'X-ClickHouse-User: qm' -H 'X-ClickHouse-Key: qmpass' "
      "'http://127.0.0.1:58123/?default_format=JSONCompact&database=default' --data-binary \"" +
      std::string(kQuery) + "\"";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100000));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (url().empty()) {
    std::fprintf(stderr, "set QM_TEST_CLICKHOUSE_URL (scripts/test-servers env)\n");
    return 2;
  }
  benchmark::RegisterBenchmark("clickhouse/execute_read_100k", execute_read)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("clickhouse/curl_post_100k", curl_post)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
