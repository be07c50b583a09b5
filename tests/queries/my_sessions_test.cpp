#include <unistd.h>

#include <future>
#include <thread>

#include "providers/database/runtime/connection_pool.h"
#include "query_app_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Editor sessions on MariaDB, each test in a database of its own.
class MySessionsTest : public QueryAppTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_MYSQL_URL");
    static int counter = 0;
    space_ = "qm_my_sessions_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    admin_ = add_mariadb(url_ + "?ssl-mode=REQUIRED");
    run(admin_, "CREATE DATABASE " + space_);
    run(admin_, "CREATE TABLE " + space_ + ".t (x integer)");
    ok("sessions_create", {{"sessionId", "A"}});
  }
  void TearDown() override {
    if (!admin_.empty()) run(admin_, "DROP DATABASE IF EXISTS " + space_);
  }

  // A connection working in the test's database, the session pointed at it.
  std::string connect_session() {
    const std::string id = add_mariadb(url_.substr(0, url_.rfind('/') + 1) + space_ + "?ssl-mode=REQUIRED");
    ok("sessions_set_connection", {{"sessionId", "A"}, {"connectionId", id}});
    return id;
  }
  Json run(const std::string& id, const std::string& sql) {
    return ok("db_queries_execute", {{"connectionId", id}, {"query", sql}, {"options", nullptr}});
  }
  Json in_session(const std::string& sql) {
    return app_.invoke("sessions_execute_query", {{"sessionId", "A"}, {"query", sql}}).value;
  }
  std::size_t rows() { return run(admin_, "SELECT x FROM " + space_ + ".t")["rows"].size(); }
  long running_on_server(const std::string& marker) {
    const Json cell = run(admin_, "SELECT count(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" +
                                      marker + "%' AND ID <> CONNECTION_ID()")["rows"][0][0];
    return cell.is_string() ? std::stol(cell.get<std::string>()) : cell.get<long>();
  }

  std::string url_, space_, admin_;
};

// The close stops the statement without waiting for it, and the statement's answer agrees with
// the server: stopped, nothing was written; completed, its row is there.
TEST_F(MySessionsTest, ACloseStopsTheRunningStatementAndItsAnswerAgreesWithTheServer) {
  connect_session();
  const std::string marker = space_ + "_close";
  auto running = std::async(std::launch::async, [&] {
    return app_.invoke(
        "sessions_execute_query",
        {{"sessionId", "A"},
         {"query", "INSERT INTO t SELECT 70 FROM (SELECT SLEEP(60) AS s) AS w /* " + marker + " */"}},
        90s);
  });
  bool reached = false;
  for (int i = 0; i < 500 && !reached; ++i) {
    reached = running_on_server(marker) > 0;
    if (!reached) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(reached);
  auto closed = std::async(std::launch::async, [&] {
    return app_.invoke("sessions_close", {{"sessionId", "A"}}, 90s);
  });
  ASSERT_EQ(closed.wait_for(30s), std::future_status::ready) << "the close waited for the statement";
  EXPECT_TRUE(closed.get().ok);
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready) << "the statement went on after the close";
  const Answer answer = running.get();
  if (answer.ok) {
    EXPECT_EQ(rows(), 1u) << answer.value.dump();
  } else {
    EXPECT_EQ(answer.value["code"], "QUERY_002") << answer.value.dump();
    EXPECT_EQ(rows(), 0u);
  }
  EXPECT_EQ(running_on_server(marker), 0);
}

TEST_F(MySessionsTest, ATransactionLostWithItsConnectionIsNeverReportedOpen) {
  const std::string id = connect_session();
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  EXPECT_EQ(in_session("INSERT INTO t VALUES (80)")["totalRows"], 1);
  ok("connections_disconnect", {{"id", id}});
  EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", "A"}}), false);
  const Json refused = in_session("INSERT INTO t VALUES (81)");
  EXPECT_EQ(refused["code"], "TX_005") << refused.dump();
  EXPECT_EQ(failure("sessions_rollback_transaction", {{"sessionId", "A"}})["code"], "TX_005");
  EXPECT_EQ(rows(), 0u);
}

// The same when the server ends the session that holds the transaction (KILL CONNECTION from
// another connection): the statement that meets the killed session answers its error, and from
// then on the session has no transaction, its next statement says why once, and nothing commits.
TEST_F(MySessionsTest, ATransactionLostWithItsKilledSessionIsNeverReportedOpen) {
  const std::string id = connect_session();
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  EXPECT_EQ(in_session("INSERT INTO t VALUES (90)")["totalRows"], 1);
  const Json cell = in_session("SELECT CONNECTION_ID()")["rows"][0][0];
  const std::string server_session =
      cell.is_string() ? cell.get<std::string>() : std::to_string(cell.get<long>());
  run(admin_, "KILL CONNECTION " + server_session);

  const Json failed = in_session("INSERT INTO t VALUES (91)");
  EXPECT_TRUE(failed.contains("code")) << failed.dump();
  EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", "A"}}), false);
  EXPECT_EQ(ok("sessions_get", {{"sessionId", "A"}})["transaction_state"], "rolledback");
  EXPECT_EQ(pool_->lease_holder(id), std::nullopt);
  const Json refused = in_session("INSERT INTO t VALUES (92)");
  EXPECT_EQ(refused["code"], "TX_005") << refused.dump();
  EXPECT_NE(refused.value("message", "").find("transaction was lost"), std::string::npos) << refused.dump();
  EXPECT_EQ(failure("sessions_commit_transaction", {{"sessionId", "A"}})["code"], "TX_005");
  EXPECT_EQ(rows(), 0u);
  // Said once: the next statement runs outside any transaction, on a fresh server session.
  EXPECT_EQ(in_session("INSERT INTO t VALUES (93)")["totalRows"], 1);
  EXPECT_EQ(rows(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
