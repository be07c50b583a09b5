// MongoDB result building: 10,000 mixed documents to canonical cells (reads, open-table streams)
// and to relaxed cells (plain streams), in documents per second; and a 100,000-document plain
// stream from the scripted peer, whose peak RSS stays flat (chunks are handed on, not kept).
//   build/bench/bench_mongo_results   (needs node and tests/peers/mongo's packages)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "providers/database/mongodb/provider/mongo_results_internal.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"

namespace {

using namespace quillmere;

constexpr int kDocuments = 10000;

std::vector<BsonDocument> mixed_documents() {
  std::vector<BsonDocument> documents;
  documents.reserve(kDocuments);
  for (int i = 0; i < kDocuments; ++i) {
    const std::string json =
        R"({"_id": {"$oid": "65a1b2c3d4e5f607)" + std::to_string(10000000 + i) +
        R"("}, "n": {"$numberInt": ")" + std::to_string(i) +
        R"("}, "big": {"$numberLong": "9007199254740993"},)"
        R"( "price": {"$numberDouble": "12.75"}, "name": "customer )" +
        std::to_string(i) +
        R"(", "active": true, "gone": null, "when": {"$date": {"$numberLong": "1700000000000"}},)"
        R"( "address": {"city": "Lyon", "zip": {"$numberInt": "69001"}}, "tags": ["a", "b", {"$numberInt": "3"}]})";
    bson_t* parsed = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                        static_cast<ssize_t>(json.size()), nullptr);
    documents.push_back(bson_copy_of(parsed));
    bson_destroy(parsed);
  }
  return documents;
}

void convert(benchmark::State& state, MongoCellMode mode) {
  const std::vector<BsonDocument> documents = mixed_documents();
  for (auto _ : state) {
    QueryResult result = documents_to_query_result(documents, mode);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_CanonicalCells(benchmark::State& state) { convert(state, MongoCellMode::Canonical); }
void BM_RelaxedChunks(benchmark::State& state) { convert(state, MongoCellMode::Relaxed); }
BENCHMARK(BM_CanonicalCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelaxedChunks)->Unit(benchmark::kMillisecond);

double rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The peer with 100,000 documents on a free port; its pid and port.
std::pair<pid_t, int> start_peer() {
  int out[2];
  if (pipe(out) != 0) return {-1, 0};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string peer = std::string(QM_SOURCE_DIR) + "/tests/peers/mongo/peer.mjs";
    execlp("node", "node", peer.c_str(), "--seed", "bench.docs:100000", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char line[64] = {};
  const ssize_t n = read(out[0], line, sizeof line - 1);
  close(out[0]);
  int port = 0;
  if (n <= 0 || std::sscanf(line, "PORT %d", &port) != 1) return {pid, 0};
  return {pid, port};
}

void BM_Stream100k(benchmark::State& state) {
  const auto [pid, port] = start_peer();
  if (port == 0) {
    state.SkipWithError("the MongoDB peer did not start (node and tests/peers/mongo's packages needed)");
    if (pid > 0) kill(pid, SIGTERM);
    return;
  }
  MongoDbProvider provider;
  provider.connect_with_config("mongodb://127.0.0.1:" + std::to_string(port) + "/bench", {});
  const double before = rss_mib();
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    provider.execute_read_streaming(
        "db.docs.find()", {}, 1000, [&](QueryResult chunk) { rows += chunk.rows.size(); }, std::nullopt);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rss_before_mib"] = before;
  state.counters["peak_rss_mib"] = rss_mib();
  provider.disconnect();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_Stream100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
