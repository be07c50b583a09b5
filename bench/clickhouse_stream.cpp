// A 1,000,000-row stream from a scripted peer through execute_read_streaming: rows per second,
// and how far the resident set grows while the rows flow (it should stay flat: one batch, one
// line and the HTTP buffers at a time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "peers/http_peer.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"

namespace {

using namespace quillmere;

constexpr std::size_t kRows = 1000000;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

testing::PeerResponse stream_response() {
  testing::PeerResponse response;
  response.framing = testing::PeerResponse::Framing::Chunked;
  std::string chunk = "[\"id\",\"name\",\"ratio\"]\n[\"UInt64\",\"String\",\"Float64\"]\n";
  for (std::size_t i = 0; i < kRows; ++i) {
    chunk += "[\"" + std::to_string(i) + "\",\"item-" + std::to_string(i) + "\"," + std::to_string(i % 97) +
             ".5]\n";
    if (chunk.size() >= 64 * 1024) response.chunks.push_back(std::exchange(chunk, std::string()));
  }
  response.chunks.push_back(chunk);
  return response;
}

void peer_stream(benchmark::State& state) {
  testing::HttpPeer peer;
  peer.script("/", testing::peer_ok("1\n"));
  const std::string base = peer.base_url();
  ClickHouseProvider provider{ProviderConnectionConfig{}};
  provider.connect(base + "/");
  peer.script("/", stream_response());
  long growth = 0;
  for (auto _ : state) {
    std::size_t rows = 0;
    long first = 0;
    long highest = 0;
    provider.execute_read_streaming(
        "SELECT id, name, ratio FROM t", {}, 1000,
        [&](QueryResult chunk) {
          rows += chunk.rows.size();
          const long now = rss_kib();
          if (first == 0) first = now;
          highest = std::max(highest, now);
        },
        std::nullopt);
    if (rows != kRows) state.SkipWithError("the stream lost rows");
    growth = std::max(growth, highest - first);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["rss_growth_kib"] = static_cast<double>(growth);
}

}  // namespace

BENCHMARK(peer_stream)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
