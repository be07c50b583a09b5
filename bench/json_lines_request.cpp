// The JSON-lines transport's cost of a large request: one line of about 20 MB (an import-sized
// argument of rows of mixed values) read from a memory stream, parsed, and answered by a handler
// that only resolves null. Reading and parsing the line is what is left.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app.h"
#include "host/transports.h"

namespace {

std::string large_request(std::size_t bytes) {
  std::string line = R"({"id":1,"cmd":"take","args":{"rows":[)";
  for (std::size_t i = 0; line.size() < bytes; ++i) {
    if (i > 0) line += ',';
    line += "[" + std::to_string(i) + R"(,"name-)" + std::to_string(i) +
            R"( with \"quotes\" and \u00e9",12.5e-3,true,null,{"k":)" + std::to_string(i % 10) + "}]";
  }
  return line + "]}}\n";
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void BM_RequestLine(benchmark::State& state) {
  std::string request = large_request(static_cast<std::size_t>(state.range(0)) << 20);
  auto app = quillmere::host::App::create();
  static const quillmere::Json null_answer;
  app->set_invoke_handler([](quillmere::host::Invocation&& invocation) {
    invocation.resolver->resolve(null_answer);
    return true;
  });
  std::unique_ptr<std::FILE, FileClose> out(std::fopen("/dev/null", "w"));
  for (auto _ : state) {
    std::unique_ptr<std::FILE, FileClose> in(fmemopen(request.data(), request.size(), "r"));
    quillmere::host::run_json_lines(*app, in.get(), out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_RequestLine)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
