#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "saved_queries/app_session.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

class ExecutionRecord : public AppSession {
 protected:
  std::string connect(const Json& form) {
    const Json created = ok("connections_create", {{"data", form}});
    const std::string id = created.value("id", "");
    EXPECT_EQ(ok("connections_connect", {{"id", id}}), nullptr);
    return id;
  }

  // The names of the history and log events sent since `from`.
  std::vector<std::string> events_since(std::size_t from) const {
    std::vector<std::string> names;
    for (std::size_t i = from; i < session_.events().size(); ++i) {
      const std::string name = session_.events()[i]["event"];
      if (name == "history-updated" || name == "execution-log") names.push_back(name);
    }
    return names;
  }
};

TEST_F(ExecutionRecord, ASavedRunIsStoredThenLoggedEachOnce) {
  const Json path = ok("connections_ensure_sample_db");
  const std::string id =
      connect({{"name", "Sample"}, {"type", "sqlite"}, {"config", {{"type", "sqlite"}, {"filePath", path}}}});
  const std::size_t from = session_.events().size();
  ok("db_queries_execute", {{"connectionId", id},
                            {"query", "SELECT COUNT(*) FROM customers"},
                            {"options", {{"saveToHistory", true}}}});
  // The events that report a statement follow its answer; its history row is there before it.
  EXPECT_EQ(events_since(from), std::vector<std::string>{});
  const Json listed = ok("history_list", {{"connectionId", id}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["query"], "SELECT COUNT(*) FROM customers");
  EXPECT_EQ(listed[0]["rowCount"], 1);

  ok("db_queries_execute", {{"connectionId", id}, {"query", "SELECT 1"}});
  // A command of several statements reports each before its answer: none waits for its end.
  ok("db_queries_execute_in_transaction", {{"connectionId", id}, {"queries", {"SELECT 3", "SELECT 4"}}});
  std::vector<std::string> batch;
  for (const Json& event : session_.events()) {
    if (event["event"] == "execution-log" && event["payload"]["statement"] != "SELECT 1" &&
        event["payload"]["statement"] != "SELECT COUNT(*) FROM customers")
      batch.push_back(event["payload"]["statement"]);
  }
  EXPECT_EQ(batch, (std::vector<std::string>{"SELECT 3", "SELECT 4"}));
  // Each command's events are written before the program ends at the end of its input.
  EXPECT_EQ(session_.finish(), 0);
  std::vector<std::string> names = events_since(from);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"execution-log", "execution-log", "execution-log",
                                             "execution-log", "history-updated"}));
}

// A password typed in a statement runs as typed but is stored and logged masked.
TEST_F(ExecutionRecord, PasswordsInStatementsAreMaskedInHistoryAndLog) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  const std::optional<Json> config = pg_connection_config(url);
  ASSERT_TRUE(config) << url;
  const std::string id = connect({{"name", "pg"}, {"type", "postgresql"}, {"config", *config}});
  const std::string role = "qm_history_role_" + std::to_string(::getpid());
  const std::size_t from = session_.events().size();
  ok("db_queries_execute", {{"connectionId", id},
                            {"query", "CREATE ROLE " + role + " LOGIN PASSWORD 'hunter2'"},
                            {"options", {{"saveToHistory", true}}}});
  ok("db_queries_execute", {{"connectionId", id}, {"query", "DROP ROLE " + role}});
  const std::string masked = "CREATE ROLE " + role + " LOGIN PASSWORD '***'";
  EXPECT_EQ(ok("history_list", {{"connectionId", id}})[0]["query"], masked);
  EXPECT_EQ(session_.finish(), 0);
  std::vector<std::string> logged;
  for (std::size_t i = from; i < session_.events().size(); ++i) {
    if (session_.events()[i]["event"] == "execution-log")
      logged.push_back(session_.events()[i]["payload"]["statement"]);
  }
  // Each statement's events follow its own answer: two statements' may come in either order.
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{masked, "DROP ROLE " + role}));
}

}  // namespace
}  // namespace quillmere::testing
