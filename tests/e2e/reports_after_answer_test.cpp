#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process_session.h"

namespace quillmere::testing {
namespace {

std::size_t logged(const QuillmereSession& session, const std::string& statement) {
  return std::count_if(session.events().begin(), session.events().end(), [&](const Json& event) {
    return event["event"] == "execution-log" && event["payload"]["statement"] == statement;
  });
}

// Through the real executable: a statement's answer is written before the events that report it,
// and its history row is stored before the answer, for the history read the front end sends next.
TEST(ReportsAfterAnswer, TheAnswerComesFirstAndTheHistoryIsAlreadyThere) {
  QuillmereSession session;
  const Json path = session.request("connections_ensure_sample_db", Json::object());
  ASSERT_TRUE(path.contains("ok")) << path.dump();
  const Json created =
      session.request("connections_create", {{"data",
                                              {{"name", "Sample"},
                                               {"type", "sqlite"},
                                               {"config", {{"type", "sqlite"}, {"filePath", path["ok"]}}}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_EQ(session.request("connections_connect", {{"id", id}}).value("ok", Json("missing")), nullptr);

  const std::string first = "SELECT 1 AS first_statement";
  const Json answer = session.request(
      "db_queries_execute", {{"connectionId", id}, {"query", first}, {"options", {{"saveToHistory", true}}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // The output is read in order up to the answer: an event written before it would be read.
  EXPECT_EQ(logged(session, first), 0u);

  const Json history = session.request("history_list", {{"connectionId", id}});
  ASSERT_TRUE(history.contains("ok")) << history.dump();
  ASSERT_FALSE(history["ok"].empty());
  EXPECT_EQ(history["ok"][0]["query"], first) << history.dump();

  const std::string second = "SELECT 2 AS second_statement";
  ASSERT_TRUE(
      session.request("db_queries_execute", {{"connectionId", id}, {"query", second}}).contains("ok"));
  EXPECT_EQ(logged(session, second), 0u);

  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(logged(session, first), 1u);
  EXPECT_EQ(logged(session, second), 1u);
  EXPECT_EQ(std::count_if(session.events().begin(), session.events().end(),
                          [](const Json& event) { return event["event"] == "history-updated"; }),
            1);
}

}  // namespace
}  // namespace quillmere::testing
