// Time from cancelling a tracked PostgreSQL statement (through the provider's canceller, as the
// query tracker does) until the blocked read returns, and the time to stream rows in chunks.
// Needs the local server: QM_TEST_PG_URL (scripts/test-servers env).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/postgres_provider.h"

namespace {

using namespace quillmere;

std::unique_ptr<PostgresProvider> connected(benchmark::State& state) {
  const char* url = std::getenv("QM_TEST_PG_URL");
  if (url == nullptr) {
    state.SkipWithError("QM_TEST_PG_URL is not set");
    return nullptr;
  }
  auto provider = std::make_unique<PostgresProvider>(ProviderConnectionConfig{});
  provider->connect(std::string(url) + "?sslmode=require");
  return provider;
}

void BM_CancelTrackedSleep(benchmark::State& state) {
  auto provider = connected(state);
  if (!provider) return;
  const auto canceller = provider->query_canceller();
  for (auto _ : state) {
    auto running = std::async(std::launch::async, [&] {
      try {
        provider->execute_read_tracked("bench", "SELECT pg_sleep(60)", {});
      } catch (const AppError&) {
      }
    });
    // Wait until the statement is registered, then time the cancel until the read is back.
    while (true) {
      const auto started = std::chrono::steady_clock::now();
      if (canceller->cancel("bench").outcome == CancelOutcome::Requested) {
        running.get();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}
BENCHMARK(BM_CancelTrackedSleep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StreamRows(benchmark::State& state) {
  auto provider = connected(state);
  if (!provider) return;
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::size_t seen = 0;
    provider->execute_read_streaming(
        "SELECT g, md5(g::text) FROM generate_series(1, $1) g", {TypedParam{rows}}, 1000,
        [&](const QueryResult& chunk) { seen += chunk.rows.size(); }, std::nullopt);
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_StreamRows)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
