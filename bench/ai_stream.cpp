// A 50 MB chat-completions reply streamed from the loopback peer through the client's reader:
// server-sent events of text deltas, 1 MiB network chunks. Reports events per second and how far
// the peak resident size grew while streaming (the reader holds one line, never the body).
// Run: build/bench/bench_ai_stream.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "peers/ai_stream_peer.h"
#include "providers/ai/openai/openai_compatible_provider.h"

namespace {

using namespace quillmere;

constexpr std::size_t kStreamBytes = 50u << 20;
constexpr std::size_t kChunkBytes = 1u << 20;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Fixture {
  testing::HttpPeer peer;
  std::size_t events = 0;

  Fixture() {
    const std::string event = testing::sse_event(
        R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"The quick brown fox jumps over the lazy dog. "},"finish_reason":null}]})");
    std::string body;
    body.reserve(kStreamBytes + kChunkBytes);
    while (body.size() < kStreamBytes) {
      body += event;
      ++events;
    }
    body += "data: [DONE]\n\n";
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < body.size(); at += kChunkBytes)
      chunks.push_back(body.substr(at, kChunkBytes));
    peer.script("/v1/chat/completions", testing::sse_answer(std::move(chunks)));
  }
};

void BM_ChatCompletionsStream(benchmark::State& state) {
  static Fixture f;
  OpenAiCompatibleProvider provider("sk-bench", f.peer.base_url() + "/v1", {}, AiProviderType::OpenAi);
  const long rss_before = peak_rss_kib();
  std::size_t delivered = 0;
  for (auto _ : state) {
    delivered = 0;
    provider.chat_stream({ChatMessage{"user", "go", std::nullopt}}, "gpt-4o", std::nullopt,
                         [&](AssistantStreamEvent) { ++delivered; }, {});
  }
  state.counters["events"] = static_cast<double>(delivered);
  state.counters["events_per_s"] = benchmark::Counter(
      static_cast<double>(delivered) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - rss_before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kStreamBytes));
}
BENCHMARK(BM_ChatCompletionsStream)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
