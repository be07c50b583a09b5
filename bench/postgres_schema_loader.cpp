// The PostgreSQL schema loader and the whole schema record over a database with 1,000 tables
// (five columns, a primary key and a foreign key each). Needs the local server: QM_TEST_PG_URL
// (scripts/test-servers env). The tables live in a schema of the run's own, dropped at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "domain/database/database_schema.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/postgres_provider.h"

namespace {

using namespace quillmere;

constexpr int kTables = 1000;

class LoaderFixture {
 public:
  explicit LoaderFixture(const char* url) : schema_("qm_bench_loader_" + std::to_string(getpid())) {
    provider_ = std::make_unique<PostgresProvider>(ProviderConnectionConfig{});
    provider_->connect(std::string(url) + "?sslmode=require");
    provider_->execute_write("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
    provider_->execute_write("CREATE SCHEMA " + schema_, {});
    provider_->execute_write("DO $$ BEGIN FOR i IN 1.." + std::to_string(kTables) +
                                 " LOOP EXECUTE format('CREATE TABLE " + schema_ +
                                 ".t%s (id int PRIMARY KEY, parent int, name text NOT NULL DEFAULT ''x'', at "
                                 "timestamptz, score numeric(10,2))', i); END LOOP; END $$",
                             {});
    provider_->execute_write("DO $$ BEGIN FOR i IN 2.." + std::to_string(kTables) +
                                 " LOOP EXECUTE format('ALTER TABLE " + schema_ +
                                 ".t%s ADD FOREIGN KEY (parent) REFERENCES " + schema_ +
                                 ".t%s (id)', i, i - 1); END "
                                 "LOOP; END $$",
                             {});
    database_ = provider_->current_database();
  }
  ~LoaderFixture() { provider_->execute_write("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {}); }

  PostgresProvider& provider() { return *provider_; }
  const std::string& database() const { return database_; }

 private:
  std::string schema_;
  std::string database_;
  std::unique_ptr<PostgresProvider> provider_;
};

LoaderFixture* fixture(benchmark::State& state) {
  const char* url = std::getenv("QM_TEST_PG_URL");
  if (url == nullptr) {
    state.SkipWithError("QM_TEST_PG_URL is not set");
    return nullptr;
  }
  static LoaderFixture shared(url);
  return &shared;
}

void BM_LoadSchema1000Tables(benchmark::State& state) {
  LoaderFixture* loader = fixture(state);
  if (!loader) return;
  std::size_t tables = 0;
  for (auto _ : state) {
    tables = loader->provider().load_schema(loader->database()).size();
    benchmark::DoNotOptimize(tables);
  }
  state.counters["tables"] = static_cast<double>(tables);
}
BENCHMARK(BM_LoadSchema1000Tables)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListSchemaObjects1000Tables(benchmark::State& state) {
  LoaderFixture* loader = fixture(state);
  if (!loader) return;
  for (auto _ : state) {
    const DatabaseSchema schema = loader->provider().list_schema_objects(loader->database());
    benchmark::DoNotOptimize(schema.tables.size());
  }
}
BENCHMARK(BM_ListSchemaObjects1000Tables)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
