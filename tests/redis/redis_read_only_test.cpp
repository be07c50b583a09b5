/*
 * Drives a whole session over JSON requests to check that a connection created with readOnly
 * refuses writes and still serves reads. A separate side connection seeds the data, verifies it at
 * the end and removes it, which the read-only session could not do. A monitor opened after the
 * seeding captures commands that carry the random prefix, so the test can tell a refusal made
 * before sending from an error returned by the server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "redis_fixture.h"
#include "support/crypto/uuid.h"
#include "support/process_session.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A read-only Redis connection as a front end drives it: every road that sends the user's text
// (the editor, the export's read, a console MULTI) refuses a write before the server sees it,
// with the refusal the editor gives; pure reads, scripts run read-only among them, still run.
TEST(RedisReadOnly, WritesAreRefusedOnEveryRoadAndReadsRun) {
  std::string base;
  QM_REQUIRE_TEST_SERVER(base, "QM_TEST_REDIS_URL");
  // A random prefix per run keeps runs on a shared server apart and marks this test's commands for
  // the monitor.
  const std::string prefix = "qm-ro:" + random_uuid_v4().substr(0, 8) + ":";
  auto side = RedisClient(redis_url_in(base, kOwnDatabase), std::nullopt)
                  .connect(Clock::now() + std::chrono::seconds(5));
  side->command({"HSET", prefix + "h", "f", "v"});
  side->command({"RPUSH", prefix + "l", "b", "a"});
  RedisMonitor monitor(base);
  TempDir dir;

  QuillmereSession session;
  const std::string name = "Redis RO " + prefix;
  const Json created =
      session.request("connections_create", {{"data",
                                              {{"name", name},
                                               {"type", "redis"},
                                               {"readOnly", true},
                                               {"config", redis_connection_config(base, kOwnDatabase)}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));

  const std::string refusal = "Connection '" + name + "' is in read-only mode. ";
  // Each line is paired with the kind its refusal must name. The function nosuch need not exist:
  // the refusal has to come before the server could miss it. SORT writes only through its STORE
  // option.
  const std::pair<std::string, std::string> writes[] = {
      {"SET " + prefix + "s x", "Write"},
      {"HSET " + prefix + "h f changed", "Write"},
      {"EVAL \"redis.call('set', KEYS[1], 'x')\" 1 " + prefix + "e", "Utility"},
      {"FCALL nosuch 1 " + prefix + "f", "Utility"},
      {"SORT " + prefix + "l ALPHA STORE " + prefix + "sorted", "Write"},
  };
  for (const auto& [line, kind] : writes) {
    SCOPED_TRACE(line);
    const Json exported =
        session.request("exports_query", {{"connectionId", id},
                                          {"query", line},
                                          {"databaseName", std::to_string(kOwnDatabase)},
                                          {"format", "csv"},
                                          {"options", {{"filePath", (dir.path() / "out.csv").string()}}}});
    ASSERT_TRUE(exported.contains("err")) << exported.dump();
    EXPECT_EQ(exported["err"]["code"], "QUERY_010");
    EXPECT_EQ(exported["err"]["message"], refusal + kind + " queries are not allowed.");
    // The export road is checked down to the full message, the editor road by its code alone.
    const Json executed = session.request("db_queries_execute", {{"connectionId", id}, {"query", line}});
    ASSERT_TRUE(executed.contains("err")) << executed.dump();
    EXPECT_EQ(executed["err"]["code"], "QUERY_010");
  }
  // DEBUG can reload or stop the server: refused, and not as a read.
  const Json debug =
      session.request("db_queries_execute", {{"connectionId", id}, {"query", "DEBUG SLEEP 0"}});
  ASSERT_TRUE(debug.contains("err")) << debug.dump();
  EXPECT_EQ(debug["err"]["message"], refusal + "Utility queries are not allowed.");

  // The list holds "b" and "a", so SORT_RO needs ALPHA; without it Redis would try to read them as
  // numbers and fail.
  for (const std::string& read :
       {"EVAL_RO \"return redis.call('hget', KEYS[1], 'f')\" 1 " + prefix + "h",
        "SORT_RO " + prefix + "l ALPHA", "HRANDFIELD " + prefix + "h 1", "TOUCH " + prefix + "h"}) {
    SCOPED_TRACE(read);
    const Json reply = session.request("db_queries_execute", {{"connectionId", id}, {"query", read}});
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  }

  // Nothing that writes reached the server: the marked commands it saw are the reads alone.
  for (const auto& words : monitor.commands(prefix, 4)) {
    const std::string command = words.empty() ? "" : words.front();
    // MONITOR also reports commands issued from scripts, so the lower-case hget called inside
    // EVAL_RO is allowed here.
    EXPECT_TRUE(command == "EVAL_RO" || command == "SORT_RO" || command == "HRANDFIELD" ||
                command == "TOUCH" || command == "hget")
        << words.front();
  }
  EXPECT_EQ(side->command({"HGET", prefix + "h", "f"}).text, "v");
  // EXISTS counts how many of the named keys exist, so one 0 covers the targets of SET, EVAL and
  // SORT together.
  EXPECT_EQ(side->command({"EXISTS", prefix + "s", prefix + "e", prefix + "sorted"}).integer, 0);
  side->command({"DEL", prefix + "h", prefix + "l"});
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
