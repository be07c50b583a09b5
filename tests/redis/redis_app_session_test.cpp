/*
 * Runs the program as a separate session and talks to it in requests and replies, as a front end
 * would, to test its Redis commands. Each test creates and connects a Redis connection, sends
 * several requests before reading the replies, and ends by checking that the session exits with 0.
 * Two tests use a real server and look at it through a second client, so results are not judged by
 * the program's own answers alone. The third uses a scripted peer that sends exact protocol bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "redis_fixture.h"
#include "resp_scripted_peer.h"
#include "support/crypto/uuid.h"
#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The "redis://pubsub" items of one subscription among the session's events.
std::vector<Json> pubsub_items(const QuillmereSession& session, const std::string& subscription_id) {
  // Scans the session's recorded events from the start on each call, so the counts are cumulative
  // and include items already seen.
  std::vector<Json> items;
  for (const Json& event : session.events()) {
    if (event["event"] != "redis://pubsub") continue;
    // One event carries a batch, and its items are filtered one by one by subscription id.
    for (const Json& item : event["payload"]) {
      if (item["subscriptionId"] == subscription_id) items.push_back(item);
    }
  }
  return items;
}

// Waits (at most 5 s) until the subscription has `count` items, reading the output the only way a
// front end can: by sending requests and reading what comes before their replies.
std::vector<Json> wait_for_items(QuillmereSession& session, const std::string& subscription_id,
                                 std::size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // On a timeout the items found so far are returned without a failure, so callers assert the size
  // themselves.
  while (pubsub_items(session, subscription_id).size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The version itself does not matter: waiting for this reply makes the session read the events
    // that came before it.
    session.request("app_get_version", Json::object());
  }
  return pubsub_items(session, subscription_id);
}

// The executable as a front end drives it: a subscription receiving what several publishes sent at
// once deliver, key commands in flight beside them, hostile arguments, and the unsubscribe.
TEST(RedisAppSession, SubscribesPublishesAndEditsOverJsonLines) {
  std::string base;
  QM_REQUIRE_TEST_SERVER(base, "QM_TEST_REDIS_URL");
  // A random prefix keeps the keys and channels of separate runs on one server apart, and lets the
  // scan match this test's keys.
  const std::string prefix = "qm-app:" + random_uuid_v4().substr(0, 8) + ":";
  const std::string db = std::to_string(kOwnDatabase);
  // A direct connection to the same database, used to check and remove keys without going through
  // the program.
  auto side = RedisClient(redis_url_in(base, kOwnDatabase), std::nullopt)
                  .connect(Clock::now() + std::chrono::seconds(5));

  QuillmereSession session;
  const Json created = session.request(
      "connections_create",
      {{"data",
        {{"name", prefix}, {"type", "redis"}, {"config", redis_connection_config(base, kOwnDatabase)}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));

  const Json subscribed =
      session.request("redis_subscribe",
                      {{"connectionId", id}, {"channels", {prefix + "news"}}, {"patterns", Json::array()}});
  ASSERT_TRUE(subscribed.contains("ok")) << subscribed.dump();
  const std::string subscription = subscribed["ok"];

  // Protocol text inside a key or a value stays data: RESP sends every argument with its length.
  const std::string odd_key = prefix + "k\r\n*1\r\n$8\r\nFLUSHDB\r\n";
  // send() returns a request number without waiting for the reply, so these lists hold requests
  // still in flight, to be matched with their replies later.
  std::vector<int> publishes;
  std::vector<int> edits;
  for (int i = 0; i < 8; ++i) {
    publishes.push_back(
        session.send("redis_publish",
                     {{"connectionId", id}, {"channel", prefix + "news"}, {"message", std::to_string(i)}}));
    edits.push_back(session.send("redis_set_string", {{"connectionId", id},
                                                      {"database", db},
                                                      {"key", odd_key + std::to_string(i)},
                                                      {"value", "v\r\nQUIT"}}));
  }
  // Sent while the publishes and edits are unanswered. Its result depends on how many edits are
  // done by then, so the test checks for success and not for the keys found.
  const int scan = session.send("redis_scan_keys_paged", {{"connectionId", id},
                                                          {"database", db},
                                                          {"pattern", prefix + "*"},
                                                          {"count", 100},
                                                          {"queryId", prefix}});
  // PUBLISH answers how many clients received the message, and just the one subscription listens
  // on this channel.
  for (int request : publishes) EXPECT_EQ(session.reply(request)["ok"], 1);
  for (int request : edits) {
    const Json reply = session.reply(request);
    // A successful edit answers with a null ok, so the member's presence is checked as well as its
    // value.
    EXPECT_TRUE(reply.contains("ok") && reply["ok"].is_null()) << reply.dump();
  }
  EXPECT_TRUE(session.reply(scan).contains("ok"));
  for (int i = 0; i < 8; ++i) {
    // Reading through the second client shows that the line breaks in key and value arrived
    // unchanged and did not act as separate commands.
    EXPECT_EQ(side->command({"GET", odd_key + std::to_string(i)}).text, "v\r\nQUIT");
    side->command({"DEL", odd_key + std::to_string(i)});
  }

  // In turn: a number as a channel name, an object in place of the channel list, an array as the
  // connection id, and neither a channel nor a pattern to subscribe to.
  const std::vector<Json> hostile = {
      {{"connectionId", id}, {"channels", {1}}, {"patterns", Json::array()}},
      {{"connectionId", id}, {"channels", Json::object()}, {"patterns", Json::array()}},
      {{"connectionId", Json::array()}, {"channels", {"x"}}, {"patterns", Json::array()}},
      {{"connectionId", id}, {"channels", Json::array()}, {"patterns", Json::array()}},
  };
  for (const Json& args : hostile) {
    EXPECT_TRUE(session.request("redis_subscribe", args).contains("err")) << args.dump();
  }
  // The database number has far more digits than a 64-bit integer can hold, and must be answered
  // with an error.
  const Json huge_db = session.request(
      "redis_delete_key", {{"connectionId", id}, {"database", "db99999999999999999999999"}, {"key", "k"}});
  EXPECT_EQ(huge_db["err"]["code"], "QUERY_001");

  const std::vector<Json> received = wait_for_items(session, subscription, 8);
  ASSERT_EQ(received.size(), 8u);
  std::vector<std::string> payloads;
  for (const Json& item : received) payloads.push_back(item["payload"]);
  // The publishes were in flight together, so their order of arrival is not fixed. Sorting still
  // shows a lost or repeated message.
  std::sort(payloads.begin(), payloads.end());
  EXPECT_EQ(payloads, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));

  EXPECT_EQ(session.request("redis_unsubscribe", {{"subscriptionId", subscription}})["ok"], nullptr);
  // The ninth item is the closing one, added to the eight messages. Its null error marks an end
  // that was asked for, not a failure.
  const std::vector<Json> ended = wait_for_items(session, subscription, 9);
  ASSERT_EQ(ended.size(), 9u);
  EXPECT_EQ(ended.back()["closed"], true);
  EXPECT_EQ(ended.back()["error"], nullptr);
  EXPECT_EQ(session.finish(), 0);
  // Counted again after the exit to show that nothing followed the closing item.
  EXPECT_EQ(pubsub_items(session, subscription).size(), 9u);
}

// A front end cancels a console BLPOP that would wait for ever: the cancel answers within a
// second, the pop answers QUERY_002, and the requests sent behind it (a PING, a key scan, an
// edit) are all answered on a fresh connection.
TEST(RedisAppSession, CancelEndsABlockedConsolePopAndTheRequestsBehindItAnswer) {
  std::string base;
  QM_REQUIRE_TEST_SERVER(base, "QM_TEST_REDIS_URL");
  const std::string prefix = "qm-app:" + random_uuid_v4().substr(0, 8) + ":";
  const std::string db = std::to_string(kOwnDatabase);
  auto side = RedisClient(redis_url_in(base, kOwnDatabase), std::nullopt)
                  .connect(Clock::now() + std::chrono::seconds(5));
  QuillmereSession session;
  const Json created = session.request(
      "connections_create",
      {{"data",
        {{"name", prefix}, {"type", "redis"}, {"config", redis_connection_config(base, kOwnDatabase)}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));

  // Watches the commands reaching the server. It has to be in place before the pop is sent, or the
  // pop could be missed.
  RedisMonitor monitor(redis_url_in(base, kOwnDatabase));
  // A timeout of 0 makes BLPOP wait without end, and nothing is pushed to this key until the pop
  // has been cancelled.
  const int pop =
      session.send("db_queries_execute", {{"connectionId", id},
                                          {"query", "BLPOP " + prefix + "never 0"},
                                          {"options", {{"database", db}, {"queryId", prefix + "pop"}}}});
  // Waits until the server has received the pop. Without this, the cancel could come before the
  // command was sent and would not test a blocked one.
  ASSERT_EQ(monitor.commands(prefix + "never", 1, std::chrono::seconds(5)).size(), 1u);
  // This request and the two after it are sent while the pop still blocks, so they can be answered
  // promptly just if the cancel frees the way for them.
  const int ping = session.send("db_queries_execute",
                                {{"connectionId", id}, {"query", "PING"}, {"options", {{"database", db}}}});
  const int scan =
      session.send("redis_scan_keys_paged",
                   {{"connectionId", id}, {"database", db}, {"pattern", prefix + "*"}, {"count", 10}});
  const int edit =
      session.send("redis_set_string",
                   {{"connectionId", id}, {"database", db}, {"key", prefix + "after"}, {"value", "v"}});
  // Both time limits below count from here: 1 second for the cancel's own answer and 2 seconds for
  // the pop's.
  const auto asked = Clock::now();
  const Json cancelled = session.request("db_queries_cancel", {{"queryId", prefix + "pop"}}, 5);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
  EXPECT_TRUE(cancelled.contains("ok")) << cancelled.dump();
  const Json popped = session.reply(pop, 5);
  EXPECT_EQ(popped["err"]["code"], "QUERY_002") << popped.dump();
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
  EXPECT_TRUE(session.reply(ping, 10).contains("ok"));
  EXPECT_TRUE(session.reply(scan, 10).contains("ok"));
  EXPECT_TRUE(session.reply(edit, 10).contains("ok"));
  // Shows that the edit sent behind the pop really took effect on the server.
  EXPECT_EQ(side->command({"GET", prefix + "after"}).text, "v");
  // The pop was dropped with its connection: a later push stays in the list.
  side->command({"RPUSH", prefix + "never", "x"});
  // If the cancelled pop were still waiting on the server, it would take the pushed element and
  // the length would be 0.
  EXPECT_EQ(side->command({"LLEN", prefix + "never"}).integer, 1);
  side->command({"DEL", prefix + "never", prefix + "after"});
  EXPECT_EQ(session.finish(), 0);
}

// A front end meets a server that answers garbage, then pushes before a reply: the broken reply is
// CONN_011 naming its cause, and the same connection's next requests (sent at once, in parallel)
// each get their own reply on a fresh connection.
TEST(RedisAppSession, ABrokenReplyNamesItsCauseAndTheNextRequestsReconnect) {
  // The peer gives a command's listed answers in turn. The first GET gets a line starting with a
  // byte that is no RESP type. The second gets a push of two elements, marked by >, and then the
  // real reply, the two-byte string ok. SCAN answers cursor 0 with no keys.
  const RespScriptedPeer peer(
      Json{{"GET",
            {RespScriptedPeer::answer("?garbage\r\n"),
             RespScriptedPeer::answer(">2\r\n+invalidate\r\n*1\r\n$1\r\nk\r\n$2\r\nok\r\n")}},
           {"SCAN", {RespScriptedPeer::answer("*2\r\n$1\r\n0\r\n*0\r\n")}}});
  QuillmereSession session;
  const Json created = session.request(
      "connections_create",
      {{"data",
        {{"name", "hostile"}, {"type", "redis"}, {"config", redis_connection_config(peer.url(), 0)}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));
  const Json get = {{"connectionId", id}, {"query", "GET k"}, {"options", {{"database", "0"}}}};
  const Json broken = session.request("db_queries_execute", get);
  EXPECT_EQ(broken["err"]["code"], "CONN_011") << broken.dump();
  // 63 is the ASCII code of the question mark that opens the scripted answer.
  EXPECT_NE(broken["err"]["message"].get<std::string>().find("unknown type byte 63"), std::string::npos)
      << broken.dump();
  // Both requests go out before either reply is read, so they meet the broken connection together.
  const int again = session.send("db_queries_execute", get);
  const int scan = session.send("redis_scan_keys_paged",
                                {{"connectionId", id}, {"database", "0"}, {"pattern", "*"}, {"count", 10}});
  const Json answered = session.reply(again, 10);
  ASSERT_TRUE(answered.contains("ok")) << answered.dump();
  // The push ahead of the reply must be skipped: taking it for the answer would put its contents
  // here and leave ok for the next request.
  EXPECT_EQ(answered["ok"]["rows"][0][0], "ok");
  const Json scanned = session.reply(scan, 10);
  ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
  // An empty scan gives an empty array, not null.
  EXPECT_EQ(scanned["ok"]["items"], Json::array());
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
