// Sixteen tasks checking connections out of one SQL Server provider's pool and running
// "SELECT 1" on each, against the scripted TDS peer in this process: the cost of the check-out,
// the hop onto the pool's I/O thread and one batch round trip.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "peer/peer.h"
#include "providers/database/mssql/sql_server_provider.h"

namespace {

using namespace quillmere;
using nlohmann::json;

struct Shared {
  std::unique_ptr<tdspeer::TdsPeer> peer;
  std::unique_ptr<SqlServerProvider> provider;
};

Shared& shared() {
  static Shared s = [] {
    Shared out;
    json select1 = {{"match", "SELECT 1"},
                    {"results", {{{"columns", {{{"name", "x"}, {"type", "int"}}}}, {"rows", {{1}}}}}}};
    json connection = {{"login", {{"user", "qm"}, {"password", "qmpass"}}},
                       {"prelogin", {{"encryption", "not_supported"}}},
                       {"rules", {select1}}};
    out.peer = std::make_unique<tdspeer::TdsPeer>(json{{"connections", {connection}}});
    ProviderConnectionConfig config;
    config.min_connections = 16;
    config.max_connections = 16;
    out.provider = std::make_unique<SqlServerProvider>(config);
    out.provider->connect_with_config(
        "sqlserver://qm:qmpass@127.0.0.1:" + std::to_string(out.peer->port()) + "?encrypt=off", config);
    return out;
  }();
  return s;
}

void BM_CheckOutAndSelect1(benchmark::State& state) {
  // Each task works through a clone: its own provider object over the shared pool.
  static std::mutex mutex;
  std::unique_ptr<DatabaseProvider> clone;
  {
    std::lock_guard lock(mutex);
    clone = shared().provider->clone_shared();
  }
  for (auto _ : state) {
    if (!clone->ping()) {
      state.SkipWithError("SELECT 1 failed");
      break;
    }
  }
}
BENCHMARK(BM_CheckOutAndSelect1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
