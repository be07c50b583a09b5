#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/run_events.h"
#include "browsing/browsing_app.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "redis_fixture.h"
#include "resp_silent_peer.h"
#include "services/database/redis/redis_service.h"
#include "services/services.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Batches = std::vector<Json>;

// Looks at the last item of the last batch, so a closing item followed by further items would not
// count. No batches at all counts as not closed.
bool closed(const Batches& batches) { return !batches.empty() && batches.back().back()["closed"] == true; }

// Counts messages rather than events, since one event can carry many; a closing item is counted
// too.
std::size_t items(const Batches& batches) {
  std::size_t total = 0;
  for (const Json& batch : batches) total += batch.size();
  return total;
}

std::vector<std::size_t> sizes(const Batches& batches) {
  std::vector<std::size_t> out;
  for (const Json& batch : batches) out.push_back(batch.size());
  return out;
}

// Publish and subscribe through the program's own wiring against the local Redis. Other suites
// subscribe on the same server, so every channel carries a prefix of the test's own. The exit pass
// ends whatever a test leaves running.
class RedisSubscribeTest : public BrowsingApp {
 protected:
  // The order matters: add_redis reads base_ and prefix_, so both must be set before the
  // connection "a" is made. Eight characters of a random UUID keep channel names apart between
  // runs.
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(base_, "QM_TEST_REDIS_URL");
    prefix_ = "qm-sub:" + random_uuid_v4().substr(0, 8) + ":";
    side_ = RedisClient(base_, std::nullopt).connect(Clock::now() + 5s);
    id_ = add_redis("a");
  }
  void TearDown() override { app::run_exit_pass(app_.handle(), Clock::now() + app::kExitBound); }

  std::string add_redis(const std::string& name) {
    return connect({{"name", prefix_ + name},
                    {"type", "redis"},
                    {"config", redis_connection_config(base_, kOwnDatabase)}});
  }
  std::string channel(const std::string& name) const { return prefix_ + name; }
  // Returns the subscription id that the events carry. A braced single string such as
  // {channel("one")} becomes a JSON array of one element, which is the form the command expects.
  std::string subscribe(const std::string& connection_id, const Json& channels,
                        const Json& patterns = Json::array()) {
    return ok("redis_subscribe",
              {{"connectionId", connection_id}, {"channels", channels}, {"patterns", patterns}})
        .get<std::string>();
  }
  services::Services& services() { return *app_.handle().try_state<services::Services>(); }

  // The "redis://pubsub" batches received so far whose items have `key` equal to `value`.
  Batches batches(const std::string& value, const std::string& key = "subscriptionId") {
    Batches out;
    for (const RecordedEvent& event : app_.window().events()) {
      // Judges a batch by its first item, which relies on a batch holding the items of one
      // subscription. at() throws if the batch is empty or the item lacks the key.
      if (event.name == "redis://pubsub" && event.payload.at(0).at(key) == value)
        out.push_back(event.payload);
    }
    return out;
  }
  // Those once `done` holds for them, or whatever came within `wait`.
  Batches wait_for(const std::string& subscription_id, const std::function<bool(const Batches&)>& done,
                   std::chrono::milliseconds wait = 5000ms) {
    // Events are read once before the deadline is checked, so a condition that already holds
    // returns without sleeping. On a timeout the batches so far are returned without a failure, so
    // callers must assert on the result themselves.
    const auto deadline = Clock::now() + wait;
    Batches got = batches(subscription_id);
    while (!done(got) && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      got = batches(subscription_id);
    }
    return got;
  }

  std::string base_;
  std::string prefix_;
  std::string id_;
  // Publishes without passing through the app's commands, so delivery is tested apart from
  // redis_publish.
  std::unique_ptr<RedisConnection> side_;
};

// Empty lists give the same VALID_001 for a real connection and an unknown one, which shows that
// this check comes before the connection is looked up.
TEST_F(RedisSubscribeTest, ArgumentsAndEmptyListsAreRefusedBeforeAnyLookup) {
  for (const std::string& connection : {id_, std::string("no-such-connection")}) {
    const Json refused =
        fail("redis_subscribe",
             {{"connectionId", connection}, {"channels", Json::array()}, {"patterns", Json::array()}});
    EXPECT_EQ(refused["code"], "VALID_001") << connection;
    EXPECT_EQ(refused["message"], "Subscribe requires at least one channel or pattern");
    EXPECT_EQ(refused["category"], "VALIDATION");
  }
  // In turn: a list element that is not a string, a string in place of a list, a missing patterns
  // key and a missing connectionId. Each pair names the key the message must blame.
  const std::vector<std::pair<Json, std::string>> faults = {
      {{{"connectionId", id_}, {"channels", {"a", 1}}, {"patterns", Json::array()}}, "channels"},
      {{{"connectionId", id_}, {"channels", "a"}, {"patterns", Json::array()}}, "channels"},
      {{{"connectionId", id_}, {"channels", {"a"}}}, "patterns"},
      {{{"channels", {"a"}}}, "connectionId"},
  };
  for (const auto& [args, key] : faults) {
    const Json refused = fail("redis_subscribe", args);
    // Argument faults come back as a plain string, unlike the object with code, message and
    // category that the empty lists get.
    ASSERT_TRUE(refused.is_string()) << args.dump();
    EXPECT_EQ(
        refused.get<std::string>().rfind("invalid args `" + key + "` for command `redis_subscribe`: ", 0), 0u)
        << refused;
  }
  EXPECT_EQ(
      fail("redis_unsubscribe", Json::object()),
      "invalid args `subscriptionId` for command `redis_unsubscribe`: command redis_unsubscribe missing "
      "required key subscriptionId");
  // With one channel given the lists pass, so the unknown id now reaches the lookup and fails
  // there.
  const Json unknown = fail("redis_subscribe",
                            {{"connectionId", "no-such"}, {"channels", {"x"}}, {"patterns", Json::array()}});
  EXPECT_EQ(unknown["code"], "CONN_002");
  EXPECT_EQ(unknown["message"], "Connection not found");

  std::string pg_url;
  // The PostgreSQL part is optional and must stay last: without its server the test returns here,
  // and checks placed below would be skipped as well.
  if (const auto value = test_server_variable("QM_TEST_PG_URL")) pg_url = *value;
  if (pg_url.empty()) return;
  const std::string pg =
      connect({{"name", prefix_ + "pg"}, {"type", "postgresql"}, {"config", *pg_connection_config(pg_url)}});
  const Json refused =
      fail("redis_subscribe", {{"connectionId", pg}, {"channels", {"x"}}, {"patterns", Json::array()}});
  EXPECT_EQ(refused["code"], "SCHEMA_011");
  EXPECT_EQ(refused["message"], "pub/sub is only available for Redis connections");
}

TEST_F(RedisSubscribeTest, DeliversBurstsInBatchesAndUnsubscribeEndsWithOneClosingItem) {
  const std::string id = subscribe(id_, {channel("news")}, {channel("p.*")});
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;

  std::vector<RespCommand> burst;
  for (int i = 0; i < 1200; ++i) burst.push_back({"PUBLISH", channel("news"), "m" + std::to_string(i)});
  // Sending the 1200 publishes as one pipeline makes them arrive close together, which the exact
  // batch sizes below depend on.
  side_->pipeline(burst);
  const Batches got = wait_for(id, [](const Batches& b) { return items(b) >= 1200; });
  // 1200 messages arrive as 500 + 500 + 200: a batch is cut at 500 items and the remainder follows
  // in a smaller one.
  EXPECT_EQ(sizes(got), (std::vector<std::size_t>{500, 500, 200}));
  ASSERT_FALSE(got.empty());
  const Json& first = got[0][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"subscriptionId", "connectionId", "channel", "pattern", "payload",
                                            "closed", "error", "timestamp"}));
  EXPECT_EQ(first["connectionId"], id_);
  EXPECT_EQ(first["channel"], channel("news"));
  EXPECT_EQ(first["pattern"], nullptr);
  EXPECT_EQ(first["payload"], "m0");
  EXPECT_EQ(got.back().back()["payload"], "m1199");
  EXPECT_TRUE(first["timestamp"].get<std::string>().ends_with("Z"));

  // The result is the number of receivers. It is 1 because this channel matches the pattern p.*
  // but is not the subscribed channel "news".
  EXPECT_EQ(
      ok("redis_publish", {{"connectionId", id_}, {"channel", channel("p.sport")}, {"message", "goal"}}), 1);
  const Batches matched = wait_for(id, [](const Batches& b) { return items(b) > 1200; });
  ASSERT_EQ(items(matched), 1201u);
  EXPECT_EQ(matched.back().back()["channel"], channel("p.sport"));
  EXPECT_EQ(matched.back().back()["pattern"], channel("p.*"));

  EXPECT_EQ(ok("redis_unsubscribe", {{"subscriptionId", id}}), nullptr);
  const Batches ended = wait_for(id, closed, 2000ms);
  ASSERT_TRUE(closed(ended));
  // The closing item has a batch to itself, with null for the message fields and for error, since
  // this end was asked for. Its timestamp cannot be predicted, so it is copied from the received
  // item.
  EXPECT_EQ(ended.back(), (Json::array({{{"subscriptionId", id},
                                         {"connectionId", id_},
                                         {"channel", nullptr},
                                         {"pattern", nullptr},
                                         {"payload", nullptr},
                                         {"closed", true},
                                         {"error", nullptr},
                                         {"timestamp", ended.back()[0]["timestamp"]}}})));
  // Unsubscribing twice, or with an id that was never issued, succeeds with null just like the
  // first call.
  EXPECT_EQ(ok("redis_unsubscribe", {{"subscriptionId", id}}), nullptr);
  EXPECT_EQ(ok("redis_unsubscribe", {{"subscriptionId", random_uuid_v4()}}), nullptr);
  ok("redis_publish", {{"connectionId", id_}, {"channel", channel("news")}, {"message", "late"}});
  // There is no event to poll for when nothing should arrive, so a fixed pause gives a stray
  // message time to show up before the batches are counted again.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(batches(id).size(), ended.size());
}

// Two connections to the same server, one subscription each: ending the first must leave the
// second delivering.
TEST_F(RedisSubscribeTest, DisconnectAndConnectEndOnlyThatConnectionsSubscriptions) {
  const std::string other = add_redis("b");
  const std::string mine = subscribe(id_, {channel("one")});
  const std::string theirs = subscribe(other, Json::array(), {channel("two*")});
  ok("connections_disconnect", {{"id", id_}});
  ASSERT_TRUE(closed(wait_for(mine, closed)));

  side_->command({"PUBLISH", channel("two"), "still"});
  const Batches running = wait_for(theirs, [](const Batches& b) { return !b.empty(); });
  ASSERT_EQ(items(running), 1u);
  EXPECT_EQ(running[0][0]["payload"], "still");

  // Connecting an id again also ends the subscriptions it had, and as a normal close: the closing
  // item carries no error.
  ok("connections_connect", {{"id", other}});
  const Batches ended = wait_for(theirs, closed);
  ASSERT_TRUE(closed(ended));
  EXPECT_EQ(ended.back().back()["error"], nullptr);
  // The disconnected connection is opened again by the pool for its next subscription.
  const std::string again = subscribe(id_, {channel("one")});
  side_->command({"PUBLISH", channel("one"), "x"});
  EXPECT_FALSE(closed(wait_for(again, [](const Batches& b) { return !b.empty(); })));
}

TEST_F(RedisSubscribeTest, TheExitPassEndsEverySubscription) {
  const std::string first = subscribe(id_, {channel("a")});
  const std::string second = subscribe(add_redis("b"), {channel("b")});
  // TearDown runs the exit pass again after this one, so the pass has to cope with subscriptions
  // that have already ended.
  app::run_exit_pass(app_.handle(), Clock::now() + app::kExitBound);
  EXPECT_TRUE(closed(wait_for(first, closed)));
  EXPECT_TRUE(closed(wait_for(second, closed)));
}

TEST_F(RedisSubscribeTest, AServerThatNeverAcknowledgesFailsTheSubscription) {
  RespSilentPeer peer;
  const std::string silent =
      connect({{"name", prefix_ + "silent"},
               {"type", "redis"},
               {"config", {{"type", "redis"}, {"host", "127.0.0.1"}, {"port", peer.port()}}}});
  const auto asked = Clock::now();
  const Json failed = fail("redis_subscribe",
                           {{"connectionId", silent}, {"channels", {"quiet"}}, {"patterns", Json::array()}});
  EXPECT_EQ(failed["code"], "CONN_001");
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("SUBSCRIBE quiet failed: ")) << failed;
  // The subscribe waits at least 9 seconds for the acknowledgement before failing, so this test is
  // slow by design.
  EXPECT_GE(Clock::now() - asked, 9s);
  const auto log = peer.log();
  // The peer did receive the command, so the failure comes from the missing reply and not from a
  // connection that could not be made.
  EXPECT_NE(std::find(log.begin(), log.end(), "SUBSCRIBE quiet"), log.end());

  // A shorter limit than the server's silence gives up first.
  std::unique_ptr<PubSubJob> job = redis_subscribe_runner(*services().database, silent, {"late"}, {});
  try {
    // Calls the manager directly to pass a limit of 1s, which runs out before the wait seen above.
    // The different code, CONN_005 instead of CONN_001, tells which of the two limits ended the
    // attempt.
    services().pubsub->subscribe(silent, std::move(job), 1s);
    ADD_FAILURE() << "a silent server confirmed a subscription";
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "CONN_005");
    EXPECT_EQ(error.message(), "Subscription was not confirmed within 1s");
  }
  // Searched by connection because neither attempt returned a subscription id. A subscription that
  // was not confirmed sends no events, not even a closing item.
  EXPECT_TRUE(batches(silent, "connectionId").empty());
}

}  // namespace
}  // namespace quillmere::testing
