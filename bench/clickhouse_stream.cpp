// A 1,000,000-row stream from a scripted peer through execute_read_streaming: rows per second,
// and how far the resident set grows while the rows flow (it should stay flat: one batch, one
// line and the HTTP buffers at a time). Two bodies: the line-per-row format of newer servers, and
// the JSONCompact body an older server (18.16) answers, of the shape the bench table's stream reads
// there (a quoted UInt64, a hex() String, a Float64, a DateTime).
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

testing::PeerResponse compact_response() {
  testing::PeerResponse response;
  response.framing = testing::PeerResponse::Framing::Chunked;
  std::string chunk =
      "{\n\t\"meta\":\n\t[\n\t\t{\n\t\t\t\"name\": \"id\",\n\t\t\t\"type\": \"UInt64\"\n\t\t},\n"
      "\t\t{\n\t\t\t\"name\": \"name\",\n\t\t\t\"type\": \"String\"\n\t\t},\n"
      "\t\t{\n\t\t\t\"name\": \"amount\",\n\t\t\t\"type\": \"Float64\"\n\t\t},\n"
      "\t\t{\n\t\t\t\"name\": \"created_at\",\n\t\t\t\"type\": \"DateTime\"\n\t\t}\n\t],\n\n"
      "\t\"data\":\n\t[\n";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 1; i <= kRows; ++i) {
    std::string name_hex;
    for (const char c : "row-" + std::to_string(i)) {
      name_hex += kHex[static_cast<unsigned char>(c) >> 4];
      name_hex += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    const std::size_t second = i - 1;
    chunk += "\t\t[\"" + std::to_string(i) + "\", \"" + name_hex + "\", " + std::to_string(i / 4) +
             (i % 4 == 0   ? ""
              : i % 4 == 1 ? ".25"
              : i % 4 == 2 ? ".5"
                           : ".75") +
             ", \"2024-01-" + std::to_string(1 + second / 86400 % 28) + " 00:00:00\"]" +
             (i == kRows ? "\n" : ",\n");
    if (chunk.size() >= 64 * 1024) response.chunks.push_back(std::exchange(chunk, std::string()));
  }
  chunk += "\t],\n\n\t\"rows\": " + std::to_string(kRows) + "\n}\n";
  response.chunks.push_back(chunk);
  return response;
}

// `sql` streamed from a peer that answers `body` to it, in chunks of `chunk_size` rows (the
// open-table stream's).
void peer_stream(benchmark::State& state, const char* sql, testing::PeerResponse body,
                 std::size_t chunk_size) {
  testing::HttpPeer peer;
  peer.script("/", testing::peer_ok("1\n"));
  const std::string base = peer.base_url();
  ClickHouseProvider provider{ProviderConnectionConfig{}};
  provider.connect(base + "/");
  peer.script("/", std::move(body));
  long growth = 0;
  for (auto _ : state) {
    std::size_t rows = 0;
    long first = 0;
    long highest = 0;
    provider.execute_read_streaming(
        sql, {}, chunk_size,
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

void line_stream(benchmark::State& state) {
  peer_stream(state, "SELECT id, name, ratio FROM t", stream_response(), 1000);
}

// A statement naming its own format takes the JSONCompact road, as every statement does on 18.16.
void compact_stream(benchmark::State& state) {
  peer_stream(state, "SELECT id, name, amount, created_at FROM t FORMAT JSONCompact", compact_response(),
              500);
}

BENCHMARK(line_stream)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(compact_stream)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
