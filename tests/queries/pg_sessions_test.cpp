#include <unistd.h>

#include <future>
#include <thread>

#include "providers/database/runtime/connection_pool.h"
#include "query_app_fixture.h"
#include "services/sessions/session_service.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Editor sessions sharing one PostgreSQL connection, each test in a schema of its own.
class PgSessionsTest : public QueryAppTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_PG_URL");
    static int counter = 0;
    schema_ = "qm_sessions_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    admin_ = add_postgres(url_ + "?sslmode=require");
    run(admin_, "CREATE SCHEMA " + schema_);
    id_ = add_postgres(url_ + "?sslmode=require&options=-csearch_path%3D" + schema_);
    run(id_, "CREATE TABLE t (x integer)");
    for (const char* session : {"A", "B"}) {
      ok("sessions_create", {{"sessionId", session}});
      ok("sessions_set_connection", {{"sessionId", session}, {"connectionId", id_}});
    }
  }
  void TearDown() override {
    if (!admin_.empty()) run(admin_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  Json run(const std::string& id, const std::string& sql) {
    return ok("db_queries_execute", {{"connectionId", id}, {"query", sql}, {"options", nullptr}});
  }
  Json in_session(const std::string& session, const std::string& sql) {
    return app_.invoke("sessions_execute_query", {{"sessionId", session}, {"query", sql}}).value;
  }
  std::size_t rows() { return run(admin_, "SELECT x FROM " + schema_ + ".t")["rows"].size(); }
  std::string state(const std::string& session) {
    return ok("sessions_get", {{"sessionId", session}})["transaction_state"];
  }
  std::optional<std::string> lease() { return pool_->lease_holder(id_); }

  std::string url_, schema_, admin_, id_;
};

TEST_F(PgSessionsTest, ASessionTransactionKeepsOtherSessionsOut) {
  EXPECT_EQ(ok("sessions_begin_transaction", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(state("A"), "active");
  EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", "A"}}), true);
  EXPECT_EQ(lease(), "A");
  EXPECT_EQ(in_session("A", "INSERT INTO t VALUES (1)")["totalRows"], 1);

  const Json refused = in_session("B", "INSERT INTO t VALUES (2)");
  EXPECT_EQ(refused["code"], "TX_001");
  EXPECT_EQ(refused["message"], "Transaction is already active");
  // Nor does a statement sent outside any session, a COMMIT least of all.
  for (const char* sql : {"INSERT INTO t VALUES (3)", "COMMIT"}) {
    EXPECT_EQ(
        failure("db_queries_execute", {{"connectionId", id_}, {"query", sql}, {"options", nullptr}})["code"],
        "TX_001")
        << sql;
  }
  EXPECT_EQ(state("A"), "active");
  EXPECT_EQ(failure("sessions_begin_transaction", {{"sessionId", "A"}})["code"], "TX_001");
  EXPECT_EQ(state("A"), "active");
  const std::string other = add_postgres(url_ + "?sslmode=require");
  EXPECT_EQ(failure("sessions_set_connection", {{"sessionId", "A"}, {"connectionId", other}})["code"],
            "TX_001");
  EXPECT_EQ(ok("sessions_get_connection", {{"sessionId", "A"}}), id_);
  // Re-pointing at the same connection is allowed while the transaction is open.
  EXPECT_EQ(ok("sessions_set_connection", {{"sessionId", "A"}, {"connectionId", id_}}), nullptr);

  // Nothing else starts a transaction of its own inside the session's.
  const Json apply = ok("structures_apply_changes", {{"connectionId", id_},
                                                     {"databaseName", "postgres"},
                                                     {"table", "t"},
                                                     {"statements", {"CREATE TABLE u (y integer)"}}});
  EXPECT_EQ(apply["success"], false);
  EXPECT_EQ(apply["statementsExecuted"], 0);
  EXPECT_EQ(
      apply["error"],
      "A transaction is already open on this connection; commit or roll it back before applying structure "
      "changes");
  EXPECT_EQ(failure("db_queries_execute_in_transaction",
                    {{"connectionId", id_}, {"queries", {"INSERT INTO t VALUES (3)"}}})["code"],
            "TX_001");

  EXPECT_EQ(ok("sessions_rollback_transaction", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(state("A"), "rolledback");
  EXPECT_EQ(lease(), std::nullopt);
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(run(admin_, "SELECT to_regclass('" + schema_ + ".u') IS NULL AS gone")["rows"][0][0], true);
  EXPECT_EQ(in_session("B", "INSERT INTO t VALUES (2)")["totalRows"], 1);
  EXPECT_EQ(rows(), 1u);

  const Json idle = failure("sessions_commit_transaction", {{"sessionId", "B"}});
  EXPECT_EQ(idle["code"], "TX_005");
  EXPECT_EQ(idle["message"], "No active transaction");
  // After the rollback the session may move.
  EXPECT_EQ(ok("sessions_set_connection", {{"sessionId", "A"}, {"connectionId", other}}), nullptr);
  EXPECT_EQ(state("A"), "rolledback");
}

TEST_F(PgSessionsTest, ACommitKeepsTheRowsAndFreesTheConnection) {
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  in_session("A", "INSERT INTO t VALUES (1)");
  EXPECT_EQ(ok("sessions_commit_transaction", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(state("A"), "committed");
  EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", "A"}}), false);
  EXPECT_EQ(lease(), std::nullopt);
  EXPECT_EQ(rows(), 1u);
  EXPECT_EQ(in_session("B", "INSERT INTO t VALUES (2)")["totalRows"], 1);
}

TEST_F(PgSessionsTest, TypedTransactionControlInASessionOwnsTheLease) {
  in_session("A", "BEGIN");
  EXPECT_EQ(lease(), "A");
  EXPECT_EQ(state("A"), "active");
  in_session("A", "INSERT INTO t VALUES (1)");
  EXPECT_EQ(in_session("B", "SELECT 1")["code"], "TX_001");
  EXPECT_EQ(in_session("B", "COMMIT")["code"], "TX_001");
  EXPECT_EQ(rows(), 0u);
  in_session("A", "COMMIT");
  EXPECT_EQ(lease(), std::nullopt);
  EXPECT_EQ(state("A"), "committed");
  EXPECT_EQ(rows(), 1u);

  // A typed BEGIN ended by the command, and the command's begin ended by a typed ROLLBACK.
  in_session("B", "BEGIN");
  in_session("B", "INSERT INTO t VALUES (2)");
  EXPECT_EQ(ok("sessions_rollback_transaction", {{"sessionId", "B"}}), nullptr);
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  in_session("A", "INSERT INTO t VALUES (3)");
  in_session("A", "ROLLBACK");
  EXPECT_EQ(lease(), std::nullopt);
  EXPECT_EQ(state("A"), "rolledback");
  EXPECT_EQ(rows(), 1u);
}

TEST_F(PgSessionsTest, IdleCleanupRollsBackAndSparesBusyAndRecentSessions) {
  SessionService& sessions = *services_->sessions;
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  in_session("A", "INSERT INTO t VALUES (1)");
  clock_->advance(1800s);
  EXPECT_EQ(sessions.close_idle_sessions(1800s), 0u);
  EXPECT_EQ(ok("sessions_list", Json::object()).size(), 2u);

  clock_->advance(1ms);
  EXPECT_EQ(sessions.close_idle_sessions(1800s), 2u);
  EXPECT_EQ(ok("sessions_list", Json::object()), Json::array());
  EXPECT_EQ(lease(), std::nullopt);
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(run(id_, "SELECT 1 AS one")["rows"][0][0], 1);

  // A statement that runs past the threshold keeps its session.
  ok("sessions_create", {{"sessionId", "C"}});
  ok("sessions_set_connection", {{"sessionId", "C"}, {"connectionId", id_}});
  const std::string marker = "/* " + schema_ + " */";
  auto slow = std::async(std::launch::async,
                         [&] { return in_session("C", "SELECT pg_sleep(1.5) IS NULL AS slept " + marker); });
  bool started = false;
  for (int i = 0; i < 100 && !started; ++i) {
    std::this_thread::sleep_for(20ms);
    started = run(admin_, "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(1.5)%" + marker +
                              "%' AND pid <> pg_backend_pid()")["rows"][0][0] == 1;
  }
  ASSERT_TRUE(started);
  clock_->advance(3600s);
  EXPECT_EQ(sessions.close_idle_sessions(1800s), 0u);
  EXPECT_EQ(slow.get()["rows"][0][0], false);
  EXPECT_EQ(sessions.close_idle_sessions(1800s), 0u) << "the statement's end refreshed it";
}

TEST_F(PgSessionsTest, CloseRollsBackAnActiveSession) {
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  in_session("A", "INSERT INTO t VALUES (1)");
  EXPECT_EQ(ok("sessions_close", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(lease(), std::nullopt);
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(in_session("B", "INSERT INTO t VALUES (2)")["totalRows"], 1);
  EXPECT_EQ(failure("sessions_close", {{"sessionId", "A"}})["code"], "SESSION_002");
}

}  // namespace
}  // namespace quillmere::testing
