// The JSON-lines transport's share of a large answer: one request whose handler answers a ready
// result of N rows x 10 mixed values, written to /dev/null. What is left after the dump of the
// value itself is the transport's own cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app.h"
#include "host/transports.h"

namespace {

using quillmere::Json;

Json result_document(std::int64_t rows) {
  Json list = Json::array();
  for (std::int64_t i = 0; i < rows; ++i) {
    list.push_back(Json::array({i, i % 1000, std::to_string(i) + ".37", static_cast<double>(i) / 7.0,
                                "item-" + std::to_string(i), i % 3 == 0, "2024-01-01T00:00:00+00:00",
                                "2024-03-01", "c4ca4238-a0b9-2382-0dcc-509a6f75849b",
                                Json{{"k", i % 10}, {"tag", "tag-" + std::to_string(i % 50)}}}));
  }
  return Json{{"columns", Json::array()}, {"rows", std::move(list)}};
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void BM_ReplyLine(benchmark::State& state) {
  const Json document = result_document(state.range(0));
  auto app = quillmere::host::App::create();
  app->set_invoke_handler([&document](quillmere::host::Invocation&& invocation) {
    invocation.resolver->resolve(document);
    return true;
  });
  static const char request[] = "{\"id\":1,\"cmd\":\"answer\",\"args\":{}}\n";
  std::unique_ptr<std::FILE, FileClose> out(std::fopen("/dev/null", "w"));
  for (auto _ : state) {
    std::unique_ptr<std::FILE, FileClose> in(fmemopen(const_cast<char*>(request), sizeof request - 1, "r"));
    quillmere::host::run_json_lines(*app, in.get(), out.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplyLine)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The dump alone: the floor under BM_ReplyLine.
void BM_DumpOnly(benchmark::State& state) {
  const Json document = result_document(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(document.dump());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DumpOnly)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
