// sessions_execute_query_transactional through the executable, as the editor sends it: the statements
// of a session's transaction run on the connection it holds, see each other, and end with the
// transaction; the local PostgreSQL server runs them, in a schema of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/pg_connection_config.h"
#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

class SessionTransactional : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
    const std::optional<Json> config = pg_connection_config(url);
    ASSERT_TRUE(config) << url;
    static int counter = 0;
    schema_ = "qm_sessiontx_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    const Json created = ok("connections_create",
                            {{"data", {{"name", schema_}, {"type", "postgresql"}, {"config", *config}}}});
    id_ = created.value("id", "");
    ASSERT_FALSE(id_.empty()) << created.dump();
    ok("connections_connect", {{"id", id_}});
    ok("db_queries_execute", {{"connectionId", id_}, {"query", "CREATE SCHEMA " + schema_}});
    ok("db_queries_execute",
       {{"connectionId", id_}, {"query", "CREATE TABLE " + table() + " (id integer PRIMARY KEY, v text)"}});
    for (const char* session : {"A", "B"}) {
      ok("sessions_create", {{"sessionId", session}});
      ok("sessions_set_connection", {{"sessionId", session}, {"connectionId", id_}});
    }
  }
  void TearDown() override {
    if (id_.empty()) return;
    // Whatever a failed test left open ends first, so the schema can go.
    for (const char* session : {"A", "B"}) app_.request("sessions_close", {{"sessionId", session}});
    app_.request("db_queries_execute",
                 {{"connectionId", id_}, {"query", "DROP SCHEMA " + schema_ + " CASCADE"}});
  }

  Json ok(const std::string& command, const Json& args) {
    const Json reply = app_.request(command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", Json());
  }
  // The reply of one statement in the session: {"ok": result} or {"err": error}.
  Json in_session(const std::string& session, const std::string& sql, Json extra = Json::object()) {
    Json args = {{"sessionId", session}, {"query", sql}};
    args.update(extra);
    return app_.request("sessions_execute_query_transactional", args);
  }
  // The table's row count, read outside every session.
  Json count() {
    return ok("db_queries_execute",
              {{"connectionId", id_}, {"query", "SELECT count(*) FROM " + table()}})["rows"][0][0];
  }
  std::string table() const { return schema_ + ".t"; }

  QuillmereSession app_;
  std::string schema_, id_;
};

TEST_F(SessionTransactional, StatementsShareTheTransactionAndEndWithIt) {
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  const Json inserted =
      in_session("A", "INSERT INTO " + table() + " VALUES ($1, $2)",
                 {{"params", {{{"name", "id"}, {"value", 1}}, {{"name", "v"}, {"value", "one"}}}}});
  ASSERT_TRUE(inserted.contains("ok")) << inserted.dump();
  EXPECT_EQ(inserted["ok"]["totalRows"], 1);
  // The uncommitted row is seen inside the transaction only.
  const Json seen = in_session("A", "SELECT v FROM " + table());
  ASSERT_TRUE(seen.contains("ok")) << seen.dump();
  EXPECT_EQ(seen["ok"]["rows"], Json::parse(R"([["one"]])"));
  EXPECT_EQ(in_session("B", "SELECT 1")["err"]["code"], "TX_001");
  EXPECT_EQ(ok("sessions_rollback_transaction", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(count(), 0);

  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  for (const char* sql : {"INSERT INTO %s VALUES (2, 'two')", "UPDATE %s SET v = 'deux' WHERE id = 2"}) {
    std::string statement = sql;
    statement.replace(statement.find("%s"), 2, table());
    EXPECT_EQ(in_session("A", statement)["ok"]["totalRows"], 1) << statement;
  }
  EXPECT_EQ(ok("sessions_commit_transaction", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(
      ok("db_queries_execute", {{"connectionId", id_}, {"query", "SELECT id, v FROM " + table()}})["rows"],
      Json::parse(R"([[2, "deux"]])"));
  // Outside a transaction each statement stands on its own.
  EXPECT_EQ(in_session("B", "INSERT INTO " + table() + " VALUES (3, 'three')")["ok"]["totalRows"], 1);
  EXPECT_EQ(count(), 2);
}

TEST_F(SessionTransactional, RefusalsAndFailuresAnswerTheirErrors) {
  ok("sessions_create", {{"sessionId", "loose"}});
  struct Case {
    const char* what;
    Json args;
    const char* code;
  };
  const Case cases[] = {
      {"an unknown session", {{"sessionId", "nope"}, {"query", "SELECT 1"}}, "SESSION_002"},
      {"a session without a connection", {{"sessionId", "loose"}, {"query", "SELECT 1"}}, "SESSION_003"},
      {"a statement the server refuses",
       {{"sessionId", "A"}, {"query", "SELECT * FROM " + schema_ + ".missing"}},
       "QUERY_001"},
  };
  for (const Case& c : cases) {
    const Json reply = app_.request("sessions_execute_query_transactional", c.args);
    EXPECT_EQ(reply["err"]["code"], c.code) << c.what << ": " << reply.dump();
  }
  ok("sessions_close", {{"sessionId", "loose"}});

  // A statement that fails inside the transaction leaves it to be rolled back, and nothing of it
  // stays; the session and the connection work again afterwards.
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  EXPECT_TRUE(in_session("A", "INSERT INTO " + table() + " VALUES (1, 'kept?')").contains("ok"));
  const Json duplicate = in_session("A", "INSERT INTO " + table() + " VALUES (1, 'again')");
  EXPECT_EQ(duplicate["err"]["code"], "QUERY_004") << duplicate.dump();
  EXPECT_NE(duplicate["err"]["message"].get<std::string>().find("duplicate key"), std::string::npos);
  EXPECT_TRUE(in_session("A", "SELECT 1").contains("err"))
      << "the server keeps the failed transaction aborted";
  EXPECT_EQ(ok("sessions_rollback_transaction", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(in_session("A", "SELECT 7 AS seven")["ok"]["rows"][0][0], 7);
}

// Two sessions' statements in flight at once: the one outside the open transaction is refused at
// once, the one inside runs to its end.
TEST_F(SessionTransactional, ARequestFromAnotherSessionIsRefusedWhileOneRuns) {
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  const int slow = app_.send("sessions_execute_query_transactional",
                             {{"sessionId", "A"}, {"query", "SELECT pg_sleep(0.5), 'slept' AS s"}});
  const int other = app_.send("sessions_execute_query_transactional",
                              {{"sessionId", "B"}, {"query", "INSERT INTO " + table() + " VALUES (9, 'b')"}});
  EXPECT_EQ(app_.reply(other)["err"]["code"], "TX_001");
  const Json slept = app_.reply(slow);
  ASSERT_TRUE(slept.contains("ok")) << slept.dump();
  EXPECT_EQ(slept["ok"]["rows"][0][1], "slept");
  EXPECT_EQ(ok("sessions_commit_transaction", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace quillmere::testing
