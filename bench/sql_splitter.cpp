// Splitting a script is one pass over its bytes: the time per byte stays flat from 1 MiB up to
// a 50 MiB import file (the complexity fit reports O(N)).

#include <benchmark/benchmark.h>

#include <string>

#include "support/sql/script_splitter.h"

namespace {

using quillmere::SqlStyle;

// A script of ordinary statements with strings, comments and quoted names, `bytes` long.
std::string make_script(std::size_t bytes, SqlStyle style) {
  std::string statement =
      "INSERT INTO orders (id, note, \"total\") VALUES (42, 'it''s; fine', 10.5); -- done\n"
      "/* a block comment; with a semicolon */ SELECT a, b FROM t WHERE c = 'x;y';\n";
  if (style == SqlStyle::Postgres) {
    statement +=
        "CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END; $body$ "
        "LANGUAGE plpgsql;\n";
  }
  if (style == SqlStyle::MySql) statement += "SELECT `a;b`, \"c;d\" FROM t # note; here\n;";
  std::string script;
  script.reserve(bytes + statement.size());
  while (script.size() < bytes) script += statement;
  return script;
}

void split(benchmark::State& state, SqlStyle style) {
  const std::string script = make_script(static_cast<std::size_t>(state.range(0)), style);
  for (auto _ : state) {
    auto statements = quillmere::split_sql_script(script, style);
    benchmark::DoNotOptimize(statements.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(script.size()));
  state.SetComplexityN(state.range(0));
}

// One unclosed dollar body covering the whole text: the closer search must stay linear.
void split_unclosed_dollar_body(benchmark::State& state) {
  std::string script = "SELECT $abcdefghij$";
  while (script.size() < static_cast<std::size_t>(state.range(0))) script += "$abcdefghi$ x ";
  for (auto _ : state) {
    auto statements = quillmere::split_sql_script(script, SqlStyle::Postgres);
    benchmark::DoNotOptimize(statements.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(script.size()));
  state.SetComplexityN(state.range(0));
}

constexpr std::int64_t kMiB = 1 << 20;

}  // namespace

BENCHMARK_CAPTURE(split, postgres, SqlStyle::Postgres)
    ->RangeMultiplier(4)
    ->Range(kMiB, 50 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(split, mysql, SqlStyle::MySql)
    ->RangeMultiplier(4)
    ->Range(kMiB, 50 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(split, sqlserver, SqlStyle::SqlServer)
    ->RangeMultiplier(4)
    ->Range(kMiB, 50 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(split_unclosed_dollar_body)
    ->RangeMultiplier(4)
    ->Range(kMiB, 50 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
