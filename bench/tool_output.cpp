// The assistant's output shaping on an execute_statement result of 1000 wide rows: once when it
// fits (one measure of the text) and once when the rows must be cut to the byte cap.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "services/assistant/validators/output.h"

namespace {

using quillmere::Json;

Json wide_result(std::size_t rows, std::size_t columns, std::size_t text_bytes) {
  Json names = Json::array();
  for (std::size_t c = 0; c < columns; ++c) names.push_back("column_" + std::to_string(c));
  Json listed = Json::array();
  for (std::size_t r = 0; r < rows; ++r) {
    Json row = Json::array();
    for (std::size_t c = 0; c < columns; ++c) {
      if (c % 3 == 0)
        row.push_back(static_cast<std::int64_t>(r * columns + c));
      else if (c % 3 == 1)
        row.push_back(std::string(text_bytes, 'x'));
      else
        row.push_back(nullptr);
    }
    listed.push_back(std::move(row));
  }
  Json result = Json::object();
  result["columns"] = std::move(names);
  result["rows"] = std::move(listed);
  result["row_count"] = rows;
  result["effective_limit"] = nullptr;
  return result;
}

void BM_ShapeToolOutputFits(benchmark::State& state) {
  const Json result = wide_result(1000, 2, 4);
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::shape_tool_output(result));
}
BENCHMARK(BM_ShapeToolOutputFits)->Unit(benchmark::kMicrosecond);

void BM_ShapeToolOutput1000WideRows(benchmark::State& state) {
  const Json result = wide_result(1000, 30, 40);
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::shape_tool_output(result));
  state.counters["input_bytes"] = static_cast<double>(quillmere::compact_json_size(result));
}
BENCHMARK(BM_ShapeToolOutput1000WideRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
