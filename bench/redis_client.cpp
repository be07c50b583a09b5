// Our RESP client and the Redis provider: parsing one 100,000-element reply and turning it into a
// result, the key listing over 1000 keys, and pub/sub delivery.
//   bench_redis_client [benchmark flags]
// The server measures read QM_TEST_REDIS_URL (scripts/test-servers env) and work in database 11
// under keys of their own prefix; without it they are skipped.
#include "providers/database/redis/resp/redis_client.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "domain/database/typed_param.h"
#include "domain/events/event_emitter.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/redis_reply_convert.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "providers/database/redis/resp/resp_parser.h"

namespace {

using namespace quillmere;

// Times three layers of the Redis code apart from each other: parsing and conversion of bytes
// built in memory, a provider command against a live server, and delivery from a publishing
// connection through a subscription job to an emitter. The server measures do their setup before
// the timed loop. In the pub/sub measure the delivered messages and the benchmark thread meet in
// one mutex-guarded count, and publishing must not begin before the subscription is confirmed.
std::string server_url() {
  const char* url = std::getenv("QM_TEST_REDIS_URL");
  if (!url || !*url) return {};
  const std::string base(url);
  // Everything after the last slash is replaced, so a URL ending in host:6379/0 ends in
  // host:6379/11. The URL must already carry a database part for this to hold.
  return base.substr(0, base.rfind('/')) + "/11";
}

void BM_ParseLargeReply(benchmark::State& state) {
  std::string bytes = "*100000\r\n";
  for (int i = 0; i < 100000; ++i) {
    const std::string item = "member:" + std::to_string(i);
    // A RESP bulk string states its length in bytes without the closing CRLF: member:7 is 8 bytes
    // long and is announced by $8.
    bytes += "$" + std::to_string(item.size()) + "\r\n" + item + "\r\n";
  }
  for (auto _ : state) {
    // A new parser for each round keeps leftover state out of the timing. The whole reply is fed
    // at once, so next() can hand back the complete array.
    RespParser parser;
    parser.feed(bytes);
    auto reply = parser.next();
    QueryResult result = redis_reply_to_query_result("LRANGE k 0 -1", *reply);
    benchmark::DoNotOptimize(result.rows.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseLargeReply)->Unit(benchmark::kMillisecond);

void BM_KeyListing(benchmark::State& state) {
  const std::string url = server_url();
  if (url.empty()) {
    state.SkipWithError("QM_TEST_REDIS_URL is not set");
    return;
  }
  RedisProvider provider;
  provider.connect_with_config(url, {});
  std::string mset = "MSET";
  for (int i = 0; i < 1000; ++i) mset += " qm-bench:key:" + std::to_string(i) + " value" + std::to_string(i);
  provider.execute_write(mset, {});
  for (auto _ : state) {
    QueryResult listing = provider.execute_read("KEYS_WITH_METADATA qm-bench:key:* 1000", {});
    benchmark::DoNotOptimize(listing.rows.size());
  }
  std::string del = "DEL";
  for (int i = 0; i < 1000; ++i) del += " qm-bench:key:" + std::to_string(i);
  provider.execute_write(del, {});
}
BENCHMARK(BM_KeyListing)->Unit(benchmark::kMillisecond);

// Counts delivered messages and wakes the waiter once a round is in.
class CountingEmitter final : public EventEmitter {
 public:
  // Adds the payload's element count and not one per call: a JSON array of 50 messages raises the
  // total by 50.
  bool emit(AppEvent, const Json& payload) const override {
    std::lock_guard lock(mutex_);
    received_ += payload.size();
    changed_.notify_all();
    return true;
  }
  bool emit_json(std::string_view, const Json&) const override { return true; }
  void wait_for(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested under the lock before sleeping, so messages that came in before the
    // call still count. The wait gives up after 30 seconds.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return received_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::size_t received_ = 0;
};

void BM_PubSubThroughput(benchmark::State& state) {
  const std::string url = server_url();
  if (url.empty()) {
    state.SkipWithError("QM_TEST_REDIS_URL is not set");
    return;
  }
  constexpr int kMessages = 10000;
  RedisProvider provider;
  provider.connect_with_config(url, {});
  auto job = provider.subscribe("bench", {"qm-bench:channel"}, {});
  CountingEmitter emitter;
  std::atomic<bool> stop{false};
  std::promise<void> confirmed;
  // Redis does not keep pub/sub messages for later subscribers, so the first publish is held back
  // until this callback fulfils the promise.
  std::thread runner([&] { job->run("bench", stop, emitter, [&](const auto&) { confirmed.set_value(); }); });
  confirmed.get_future().wait();
  auto publisher =
      RedisClient(url, std::nullopt).connect(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  std::vector<RespCommand> burst(kMessages, RespCommand{"PUBLISH", "qm-bench:channel", std::string(64, 'p')});
  std::size_t expected = 0;
  for (auto _ : state) {
    publisher->pipeline(burst);
    // The emitter's count is never reset, so the target grows with it: the third round waits for
    // 30,000.
    expected += kMessages;
    emitter.wait_for(expected);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kMessages);
  // The thread holds references to stop, emitter and confirmed, so it has to be joined before
  // these locals are destroyed.
  stop = true;
  runner.join();
}
BENCHMARK(BM_PubSubThroughput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
