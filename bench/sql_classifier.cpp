// The classifier runs before every execution and reads the text once: its time per byte stays
// flat as one statement grows from 64 KiB to 16 MiB.

#include "support/sql/sql_classifier.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string make_query(std::size_t bytes) {
  std::string sql =
      "WITH c AS (SELECT id, note FROM orders WHERE note <> 'x;y') SELECT * FROM c WHERE id IN (";
  while (sql.size() < bytes) sql += "(SELECT max(id) FROM t /* c */ WHERE a = 'it''s'), ";
  sql += "0) ORDER BY id LIMIT 10";
  return sql;
}

void classify(benchmark::State& state) {
  const std::string sql = make_query(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmere::classify_sql_statement(sql, quillmere::SqlDialect::Postgres));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sql.size()));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(classify)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
