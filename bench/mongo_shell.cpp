// The MongoDB shell-command parser plus the command document, in bytes per second: a typical find
// chain as typed in the editor, and an insertMany as an import builds it (10,000 rows are about
// 1 MB), whose time must grow linearly with the rows.

#include <benchmark/benchmark.h>

#include <string>

#include "providers/database/mongodb/command/command_document.h"
#include "providers/database/mongodb/command/parser.h"

namespace {

void parse_and_build(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmere::build_command_document(quillmere::parse_mongo_shell_command(text)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void find_chain(benchmark::State& state) {
  parse_and_build(state,
                  "db.users.find({age: {$gt: 30}, status: {$in: ['active', 'trial']}, "
                  "created: {$gte: ISODate('2024-01-01T00:00:00Z')}}, {name: 1, email: 1})"
                  ".sort({name: 1, _id: -1}).skip(20).limit(10)");
}

std::string insert_many(std::size_t rows) {
  std::string text = "db.import_target.insertMany([";
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    text += "{_id: " + n + ", name: 'user " + n + "', email: 'user" + n +
            "@example.com', score: 1.5, active: true, tags: ['a', 'b'], "
            "created: ISODate('2024-01-01T00:00:00Z')},";
  }
  return text + "])";
}

void insert_many_rows(benchmark::State& state) {
  parse_and_build(state, insert_many(static_cast<std::size_t>(state.range(0))));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(find_chain)->Unit(benchmark::kMicrosecond);
BENCHMARK(insert_many_rows)
    ->RangeMultiplier(2)
    ->Range(1250, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
