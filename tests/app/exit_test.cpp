// The exit after end of input is bounded: a statement that still runs cannot hold it.
#include <gtest/gtest.h>

#include <chrono>

#include "support/process_session.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

TEST(ExitAfterEndOfInput, ALongStatementCannotHoldTheExit) {
  TempDir data;
  QuillmereSession session;
  const Json created = session.request(
      "connections_create",
      {{"data",
        {{"name", "Long"},
         {"type", "sqlite"},
         {"config", {{"type", "sqlite"}, {"filePath", (data.path() / "long.db").string()}}}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));
  // Counts to ten billion: minutes of work, far past the exit's bound.
  const Json running = session.request(
      "db_queries_execute",
      {{"connectionId", id},
       {"query",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000000000) "
        "SELECT count(*) FROM c"}},
      1);
  ASSERT_TRUE(running.is_null()) << running.dump();  // still running
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(session.finish(20), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::milliseconds(6500));
}

}  // namespace
}  // namespace quillmere::testing
