/*
 * Checks live pub/sub delivery from server to emitter. A Subscription runs the provider's job on
 * its own thread; the job hands message batches to a RecordingEmitter, and the test thread waits
 * on that emitter until the batches satisfy a predicate. Construction returns only after the job
 * has reported success or failure, so a test may publish straight afterwards once failure() is
 * empty. Setting the stop flag and joining ends the job, and its last batch carries the closing
 * message.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "domain/events/event_emitter.h"
#include "redis_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keeps every "redis://pubsub" batch.
class RecordingEmitter final : public EventEmitter {
 public:
  // Runs on the subscription's thread while the test thread reads, so batches_ is touched only
  // under the mutex. The method is const in the interface, hence the mutable members.
  bool emit(AppEvent event, const Json& payload) const override {
    if (event != AppEvent::PubSubMessages) return true;
    std::lock_guard lock(mutex_);
    batches_.push_back(payload);
    changed_.notify_all();
    return true;
  }
  bool emit_json(std::string_view, const Json&) const override { return true; }

  // The batches once `done` holds for them, or whatever came within `wait`.
  std::vector<Json> wait_for(const std::function<bool(const std::vector<Json>&)>& done,
                             std::chrono::milliseconds wait = 5000ms) const {
    std::unique_lock lock(mutex_);
    // A timeout is not reported: the copy returned may not satisfy `done`, so callers assert on it
    // again. With a wait of 0ms the predicate is checked at once.
    changed_.wait_for(lock, wait, [&] { return done(batches_); });
    return batches_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<Json> batches_;
};

// Looks at the last message of the last batch. That batch must be a non-empty array whose last
// message has a "closed" field, as a const lookup does not create a missing key.
bool closed(const std::vector<Json>& batches) {
  return !batches.empty() && batches.back().back()["closed"] == true;
}

// One subscription running on a thread of its own, stopped and joined at the end.
class Subscription {
 public:
  Subscription(RedisProvider& provider, std::vector<std::string> channels,
               std::vector<std::string> patterns) {
    job_ = provider.subscribe("conn-1", channels, patterns);
    // The promise moves into the thread's closure, so it lives as long as the run. The job must
    // report its outcome once; a second set_value would throw.
    std::promise<std::optional<std::string>> confirmed;
    auto outcome = confirmed.get_future();
    thread_ = std::thread([this, confirmed = std::move(confirmed)]() mutable {
      job_->run("sub-1", stop_, emitter_,
                [&](const std::optional<std::string>& failure) { confirmed.set_value(failure); });
    });
    // EXPECT, not ASSERT: gtest's fatal assertions return from the function and cannot be used in
    // a constructor.
    EXPECT_EQ(outcome.wait_for(15s), std::future_status::ready);
    failure_ = outcome.get();
  }
  ~Subscription() { stop(); }

  // A second call finds the thread no longer joinable and does nothing more; the destructor relies
  // on this after an explicit stop. Once joined, no further batch can arrive.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::optional<std::string>& failure() const { return failure_; }
  const RecordingEmitter& events() const { return emitter_; }

 private:
  std::unique_ptr<PubSubJob> job_;
  std::atomic<bool> stop_{false};
  RecordingEmitter emitter_;
  std::thread thread_;
  std::optional<std::string> failure_;
};

void publish_burst(RedisConnection& connection, const std::string& channel, int count) {
  std::vector<RespCommand> commands;
  for (int i = 0; i < count; ++i) commands.push_back({"PUBLISH", channel, "m" + std::to_string(i)});
  connection.pipeline(commands);
}

std::vector<std::size_t> batch_sizes(const std::vector<Json>& batches) {
  std::vector<std::size_t> sizes;
  for (const Json& batch : batches) sizes.push_back(batch.size());
  return sizes;
}

TEST_F(RedisProviderTest, SubscribesInOrderAndBatchesABurst) {
  RedisMonitor monitor(url_);
  Subscription subscription(*provider_, {key("news"), key("alerts")}, {key("user:*")});
  ASSERT_FALSE(subscription.failure()) << *subscription.failure();
  const auto seen = monitor.commands(prefix_, 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"SUBSCRIBE", key("news")}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"SUBSCRIBE", key("alerts")}));
  EXPECT_EQ(seen[2], (std::vector<std::string>{"PSUBSCRIBE", key("user:*")}));

  publish_burst(*side_, key("news"), 1200);
  // Waiting on the message total rather than on three batches lets a wrong split reach the size
  // check: 1200 messages must come as 500, 500 and 200.
  const auto batches = subscription.events().wait_for([](const auto& b) {
    std::size_t total = 0;
    for (const Json& batch : b) total += batch.size();
    return total >= 1200;
  });
  EXPECT_EQ(batch_sizes(batches), (std::vector<std::size_t>{500, 500, 200}));
  const Json& first = batches.at(0).at(0);
  EXPECT_EQ(first["subscriptionId"], "sub-1");
  EXPECT_EQ(first["connectionId"], "conn-1");
  EXPECT_EQ(first["channel"], key("news"));
  EXPECT_TRUE(first["pattern"].is_null());
  EXPECT_EQ(first["payload"], "m0");
  EXPECT_EQ(first["closed"], false);
  EXPECT_TRUE(first["timestamp"].get<std::string>().ends_with("Z"));

  direct({"PUBLISH", key("user:7"), "\xFF\x41"});
  const auto with_pattern = subscription.events().wait_for([](const auto& b) { return b.size() >= 4; });
  ASSERT_GE(with_pattern.size(), 4u);
  EXPECT_EQ(with_pattern[3][0]["pattern"], key("user:*"));
  // 0xFF is not valid UTF-8 and becomes U+FFFD, while the A survives. The literal is split because
  // \xBD followed by A would be read as one longer hex escape.
  EXPECT_EQ(with_pattern[3][0]["payload"],
            "\xEF\xBF\xBD"
            "A");

  const auto stopping = Clock::now();
  subscription.stop();
  EXPECT_LT(Clock::now() - stopping, 400ms);
  const auto all = subscription.events().wait_for(closed, 0ms);
  ASSERT_TRUE(closed(all));
  EXPECT_TRUE(all.back().back()["error"].is_null());
  EXPECT_EQ(all.back().size(), 1u);
}

TEST_F(RedisProviderTest, AKilledSubscriptionEndsWithItsError) {
  // Three channels and two patterns tell this subscription apart from others on the server.
  Subscription subscription(*provider_, {key("a"), key("b"), key("c")}, {key("p1*"), key("p2*")});
  ASSERT_FALSE(subscription.failure());
  const std::string clients = direct({"CLIENT", "LIST", "TYPE", "pubsub"}).text;
  std::string id;
  std::size_t start = 0;
  while (start < clients.size()) {
    const std::size_t end = clients.find('\n', start);
    const std::string line = clients.substr(start, end - start);
    // A line begins like "id=42 addr=": the space is at 5, so substr(3, 2) gives "42".
    if (line.find(" sub=3 psub=2 ") != std::string::npos) id = line.substr(3, line.find(' ') - 3);
    start = end == std::string::npos ? clients.size() : end + 1;
  }
  ASSERT_FALSE(id.empty()) << clients;
  direct({"CLIENT", "KILL", "ID", id});
  const auto batches = subscription.events().wait_for(closed);
  ASSERT_TRUE(closed(batches));
  EXPECT_TRUE(batches.back().back()["error"].get<std::string>().starts_with("Stream ended: "));
}

TEST_F(RedisProviderTest, SubscribesOverTls) {
  std::string tls_url;
  std::string ca;
  QM_REQUIRE_TEST_SERVER(tls_url, "QM_TEST_REDIS_TLS_URL");
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_REDIS_CA");
  ProviderConnectionConfig config;
  config.tls = ProviderTlsConfig{ca, std::nullopt, std::nullopt, false};
  const auto provider = connect(tls_url, config);
  Subscription subscription(*provider, {key("tls")}, {});
  ASSERT_FALSE(subscription.failure()) << *subscription.failure();
  // PUBLISH answers the number of receivers: 1 for the confirmed subscription, 0 below for a
  // channel nobody listens to.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(provider->publish(key("tls"), "hi"), 1);
  const auto batches = subscription.events().wait_for([](const auto& b) { return !b.empty(); });
  ASSERT_EQ(batch_sizes(batches), (std::vector<std::size_t>{3}));
  EXPECT_EQ(provider->publish(key("nobody"), "x"), 0);
}

TEST_F(RedisProviderTest, ADisconnectedProviderHasNoSubscription) {
  provider_->disconnect();
  // The null job is checked directly, since Subscription's thread would dereference it.
  EXPECT_EQ(provider_->subscribe("c", {"x"}, {}), nullptr);
}

}  // namespace
}  // namespace quillmere::testing
