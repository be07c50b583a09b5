// Throughput of the JSON text reader over documents of growing size: the time per byte should stay
// flat (the parser and the position lookup of an error are linear).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/json/text_reader.h"

namespace {

std::string wide_object(std::int64_t members) {
  std::string text = "{";
  for (std::int64_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":[\"value\\n" + std::to_string(i) + "\",1.5e3,true,null]";
  }
  return text + "}";
}

void BM_ParseWideObject(benchmark::State& state) {
  const std::string text = wide_object(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::parse_json_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseWideObject)->RangeMultiplier(10)->Range(100, 100000);

// A fault at the very end: parsing plus finding the line and column.
void BM_FaultAtTheEnd(benchmark::State& state) {
  const std::string text = wide_object(state.range(0)) + "x";
  for (auto _ : state) {
    try {
      (void)quillmere::parse_json_text(text);
    } catch (const quillmere::JsonReadError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FaultAtTheEnd)->RangeMultiplier(10)->Range(100, 100000);

}  // namespace

BENCHMARK_MAIN();
