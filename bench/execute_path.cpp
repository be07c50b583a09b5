// The execute path's own share of a statement on SQLite: "SELECT 1" through DatabaseService
// against the same statement on the locked provider. The auto-limit preference is read from the
// application database only after a settings change, which the second case forces every time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "domain/credential_cipher.h"
#include "domain/database/typed_param.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "repositories/sqlite/storage.h"
#include "services/database/database_service.h"

namespace {

using namespace quillmere;

class WallClock : public Clock {
 public:
  UtcDateTime now() const override { return utc_now(); }
  void run_after(std::chrono::milliseconds, std::function<void()>) const override {}
};

struct Fixture {
  Fixture()
      : dir(std::filesystem::temp_directory_path() / ("qm_bench_execute_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
    storage = Storage::open(dir / "app.db");
    pool = std::make_shared<ConnectionPool>(factory_provider_builder(dir.string()),
                                            std::make_shared<WallClock>());
    StoredConnectionEntry entry;
    entry.connection_string = "sqlite://" + (dir / "data.db").string();
    entry.database_type = DatabaseType::Sqlite;
    pool_build_entry(*pool, "c1", entry, nullptr);
    service = std::make_unique<DatabaseService>(pool, std::make_shared<ColumnRegistry>(), storage, nullptr);
  }
  ~Fixture() {
    service.reset();
    pool.reset();
    storage.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::shared_ptr<Storage> storage;
  std::shared_ptr<ConnectionPool> pool;
  std::unique_ptr<DatabaseService> service;
};

void BM_ProviderDirect(benchmark::State& state) {
  Fixture fixture;
  ProviderHandle handle = pool_get_provider(*fixture.pool, "c1");
  for (auto _ : state) benchmark::DoNotOptimize(handle->lock()->execute_read("SELECT 1", {}));
}

void BM_ExecutePath(benchmark::State& state) {
  Fixture fixture;
  const bool settings_change = state.range(0) != 0;
  for (auto _ : state) {
    if (settings_change) fixture.service->settings_changed();
    benchmark::DoNotOptimize(
        fixture.service->execute_with_open_table_timing("c1", "SELECT 1", ExecuteOptions{}));
  }
}

BENCHMARK(BM_ProviderDirect);
BENCHMARK(BM_ExecutePath)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
