/*
 * Checks how editor sessions share one PostgreSQL connection when one of them holds a transaction.
 * Setup binds sessions A and B to the same connection and keeps a separate admin connection for
 * looking at the table and the server from outside. The tests begin, commit, roll back, cancel,
 * close or cut off work in one session, then compare three views of the result: the session's
 * reported state, the pool's lease holder, and the rows the admin connection can see. Long
 * statements run on threads of their own, and a marker in their text tells the test when they have
 * reached the server.
 */
#include <unistd.h>

#include <algorithm>
#include <future>
#include <regex>
#include <thread>

#include "providers/database/runtime/connection_pool.h"
#include "query_app_fixture.h"
#include "services/sessions/session_service.h"
#include "support/delaying_proxy.h"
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
    // Both sessions point at id_, so a transaction in one of them stands in the way of the other.
    // The connection must exist before it can be assigned here.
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
  // Returns the reply's value whether the command succeeded or not, so callers can read rows or a
  // refusal's code from it. A call that ignores the result would not notice a failure; later
  // checks on rows or state have to show it.
  Json in_session(const std::string& session, const std::string& sql) {
    return app_.invoke("sessions_execute_query", {{"sessionId", session}, {"query", sql}}).value;
  }
  // Counts through the admin connection and a schema-qualified name, so rows that a session has
  // inserted but not committed are not included.
  std::size_t rows() { return run(admin_, "SELECT x FROM " + schema_ + ".t")["rows"].size(); }
  std::string state(const std::string& session) {
    return ok("sessions_get", {{"sessionId", session}})["transaction_state"];
  }
  // Asks the pool directly rather than the session, which lets a test catch the two disagreeing.
  // An empty optional means that nobody holds the connection.
  std::optional<std::string> lease() { return pool_->lease_holder(id_); }

  // A session statement sent as the front end sends it, answered on a thread of its own.
  std::future<Answer> in_session_async(const std::string& command, const std::string& session,
                                       const std::string& sql, const Json& query_id = nullptr) {
    // The arguments are captured by value because the thread goes on after this function returns.
    // The queryId key is left out when none is given. The 90 seconds exceed the 60-second sleeps
    // the tests use.
    Json args = {{"sessionId", session}, {"query", sql}};
    if (!query_id.is_null()) args["queryId"] = query_id;
    return std::async(std::launch::async,
                      [this, command, args] { return app_.invoke(command, args, std::chrono::seconds(90)); });
  }
  std::vector<std::string> active() {
    return ok("db_queries_list_active", Json::object()).get<std::vector<std::string>>();
  }
  // Server sessions running a statement that holds `marker`, other than the asking one.
  long running_on_server(const std::string& marker) {
    // The asking statement contains the marker in its own LIKE pattern and would count itself,
    // hence the check on the backend pid.
    return run(admin_, "SELECT count(*)::int FROM pg_stat_activity WHERE query LIKE '%" + marker +
                           "%' AND pid <> pg_backend_pid()")["rows"][0][0];
  }
  // Waits (boundedly) until a statement holding `marker` runs on the server.
  bool reached_server(const std::string& marker) {
    // 500 tries with 20 ms pauses give a statement at least ten seconds to show up.
    for (int i = 0; i < 500; ++i) {
      if (running_on_server(marker) > 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The answer within a generous bound; a failure (and the late answer) otherwise.
  static Answer answer_within(std::future<Answer>& answer, std::chrono::seconds bound) {
    // ADD_FAILURE records the failure without leaving the function, so get() still blocks until
    // the answer comes. This keeps the thread from outliving the objects it refers to.
    if (answer.wait_for(bound) != std::future_status::ready) ADD_FAILURE() << "no answer within the bound";
    return answer.get();
  }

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
    // These go by connection id and name no session. A COMMIT let through here would end A's
    // transaction without A knowing.
    EXPECT_EQ(
        failure("db_queries_execute", {{"connectionId", id_}, {"query", sql}, {"options", nullptr}})["code"],
        "TX_001")
        << sql;
  }
  EXPECT_EQ(state("A"), "active");
  // A second begin is refused and leaves the first transaction as it was.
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
  // This command reports the refusal inside a successful reply, as success false with an error
  // text, while the batch command below fails with TX_001.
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
  // The 1 that A inserted is rolled back, and the refused 2 and 3 were not written either.
  EXPECT_EQ(rows(), 0u);
  // to_regclass gives NULL for a name that does not exist, so true means that table u was not
  // created.
  EXPECT_EQ(run(admin_, "SELECT to_regclass('" + schema_ + ".u') IS NULL AS gone")["rows"][0][0], true);
  EXPECT_EQ(in_session("B", "INSERT INTO t VALUES (2)")["totalRows"], 1);
  EXPECT_EQ(rows(), 1u);

  // B's insert ran outside a transaction, so there is nothing for it to commit.
  const Json idle = failure("sessions_commit_transaction", {{"sessionId", "B"}});
  EXPECT_EQ(idle["code"], "TX_005");
  EXPECT_EQ(idle["message"], "No active transaction");
  // After the rollback the session may move.
  EXPECT_EQ(ok("sessions_set_connection", {{"sessionId", "A"}, {"connectionId", other}}), nullptr);
  // Moving to another connection does not reset the state left by the last transaction.
  EXPECT_EQ(state("A"), "rolledback");
}

TEST_F(PgSessionsTest, ACommitKeepsTheRowsAndFreesTheConnection) {
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  in_session("A", "INSERT INTO t VALUES (1)");
  EXPECT_EQ(ok("sessions_commit_transaction", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(state("A"), "committed");
  EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", "A"}}), false);
  EXPECT_EQ(lease(), std::nullopt);
  // The row is visible from another server connection, which shows that the commit reached the
  // server and not just the session's state.
  EXPECT_EQ(rows(), 1u);
  EXPECT_EQ(in_session("B", "INSERT INTO t VALUES (2)")["totalRows"], 1);
}

TEST_F(PgSessionsTest, TypedTransactionControlInASessionOwnsTheLease) {
  // BEGIN is sent here as ordinary statement text, yet it must take the lease and set the state
  // just as the begin command does.
  in_session("A", "BEGIN");
  EXPECT_EQ(lease(), "A");
  EXPECT_EQ(state("A"), "active");
  in_session("A", "INSERT INTO t VALUES (1)");
  // Even a plain read from B is refused while A holds the lease.
  EXPECT_EQ(in_session("B", "SELECT 1")["code"], "TX_001");
  EXPECT_EQ(in_session("B", "COMMIT")["code"], "TX_001");
  // B's refused COMMIT has not ended A's transaction, so the admin connection still sees no row.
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
  // The 2 was undone by the command and the 3 by the typed ROLLBACK, which leaves the 1 committed
  // earlier.
  EXPECT_EQ(rows(), 1u);
}

TEST_F(PgSessionsTest, IdleCleanupRollsBackAndSparesBusyAndRecentSessions) {
  SessionService& sessions = *services_->sessions;
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  in_session("A", "INSERT INTO t VALUES (1)");
  // Idle time is measured on the test's clock, which moves when the test advances it. At exactly
  // 1800 seconds a session is not yet idle; one millisecond more and both A, with its open
  // transaction, and B are closed.
  clock_->advance(1800s);
  EXPECT_EQ(sessions.close_idle_sessions(1800s), 0u);
  EXPECT_EQ(ok("sessions_list", Json::object()).size(), 2u);

  clock_->advance(1ms);
  EXPECT_EQ(sessions.close_idle_sessions(1800s), 2u);
  EXPECT_EQ(ok("sessions_list", Json::object()), Json::array());
  EXPECT_EQ(lease(), std::nullopt);
  // Closing the idle session rolled its insert back, and the check below shows that the shared
  // connection still works.
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(run(id_, "SELECT 1 AS one")["rows"][0][0], 1);

  // A statement that runs past the threshold keeps its session.
  ok("sessions_create", {{"sessionId", "C"}});
  ok("sessions_set_connection", {{"sessionId", "C"}, {"connectionId", id_}});
  // The marker is an SQL comment, so it changes nothing in the statement but makes it findable in
  // pg_stat_activity. The schema name in it sets it apart from other tests.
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
  // The clock jumps an hour while the statement is still sleeping, so C would count as idle if it
  // were not busy.
  clock_->advance(3600s);
  EXPECT_EQ(sessions.close_idle_sessions(1800s), 0u);
  // pg_sleep returns a void value that is not NULL, so false is the answer of a statement that ran
  // to its end.
  EXPECT_EQ(slow.get()["rows"][0][0], false);
  EXPECT_EQ(sessions.close_idle_sessions(1800s), 0u) << "the statement's end refreshed it";
}

TEST_F(PgSessionsTest, CloseRollsBackAnActiveSession) {
  ok("sessions_begin_transaction", {{"sessionId", "A"}});
  in_session("A", "INSERT INTO t VALUES (1)");
  EXPECT_EQ(ok("sessions_close", {{"sessionId", "A"}}), nullptr);
  EXPECT_EQ(lease(), std::nullopt);
  EXPECT_EQ(rows(), 0u);
  // B can write at once, because closing A gave the lease back.
  EXPECT_EQ(in_session("B", "INSERT INTO t VALUES (2)")["totalRows"], 1);
  EXPECT_EQ(failure("sessions_close", {{"sessionId", "A"}})["code"], "SESSION_002");
}

// Session statements are tracked like the editor's: listed under the caller's query id (or one the
// program makes up) and stopped on the server by db_queries_cancel.
TEST_F(PgSessionsTest, ASessionStatementIsListedAndCancelled) {
  for (const char* command : {"sessions_execute_query", "sessions_execute_query_transactional"}) {
    for (const bool named : {true, false}) {
      const std::string marker = schema_ + "_" + command + (named ? "_named" : "_own");
      // An id made up by the program is not known to the test. It is found by listing the active
      // ids before the start and removing them from the later list, which should leave exactly
      // one.
      const std::vector<std::string> before = active();
      auto running = in_session_async(command, "A", "SELECT pg_sleep(60) /* " + marker + " */",
                                      named ? Json(marker) : Json(nullptr));
      // Cancelling waits until the server has the statement, so the test covers stopping running
      // work and not a statement still on its way.
      ASSERT_TRUE(reached_server(marker)) << marker;
      std::vector<std::string> listed = active();
      std::erase_if(listed, [&](const std::string& id) {
        return std::find(before.begin(), before.end(), id) != before.end();
      });
      ASSERT_EQ(listed.size(), 1u) << marker;
      if (named) {
        EXPECT_EQ(listed[0], marker);
      }
      ok("db_queries_cancel", {{"queryId", listed[0]}});
      // The 30-second bound is half the statement's sleep, so an answer in time comes from the
      // cancel.
      const Answer answer = answer_within(running, 30s);
      EXPECT_FALSE(answer.ok) << marker;
      EXPECT_EQ(answer.value["code"], "QUERY_002") << answer.value.dump();
      EXPECT_EQ(running_on_server(marker), 0) << marker;
    }
  }
  // Four cancelled statements later, session A and its connection still answer.
  EXPECT_EQ(in_session("A", "SELECT 1 AS one")["rows"][0][0], 1);
}

// A close stops the session's statement at once, without waiting for it, and the statement's
// answer says what the server did: nothing was written, in a transaction or outside one.
TEST_F(PgSessionsTest, ACloseStopsTheRunningStatementAndItsAnswerAgreesWithTheServer) {
  // Pairs each of the two session commands with an open transaction and with none. Outside a
  // transaction the statement is an INSERT fed by a sleep, which would leave a 70 or 71 if it
  // finished.
  struct Case {
    const char* command;
    bool in_transaction;
    const char* statement;
  };
  const Case cases[] = {
      {"sessions_execute_query", false, "INSERT INTO t SELECT 70 FROM pg_sleep(60)"},
      {"sessions_execute_query", true, "SELECT pg_sleep(60)"},
      {"sessions_execute_query_transactional", true, "SELECT pg_sleep(60)"},
      {"sessions_execute_query_transactional", false, "INSERT INTO t SELECT 71 FROM pg_sleep(60)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string session = "closed_" + std::to_string(++n);
    ok("sessions_create", {{"sessionId", session}});
    ok("sessions_set_connection", {{"sessionId", session}, {"connectionId", id_}});
    if (c.in_transaction) {
      ok("sessions_begin_transaction", {{"sessionId", session}});
      // Gives the transaction something to lose: this row must be gone once the session is closed.
      in_session(session, "INSERT INTO t VALUES (1)");
    }
    const std::string marker = schema_ + "_" + session;
    auto running = in_session_async(c.command, session, std::string(c.statement) + " /* " + marker + " */");
    ASSERT_TRUE(reached_server(marker)) << session;
    auto closed = std::async(std::launch::async, [&] {
      return app_.invoke("sessions_close", {{"sessionId", session}}, std::chrono::seconds(90));
    });
    // The close has to answer within 30 seconds while the statement would sleep for 60, so a close
    // that waited for the statement to finish would fail here.
    const Answer close = answer_within(closed, 30s);
    EXPECT_TRUE(close.ok) << close.value.dump();
    const Answer answer = answer_within(running, 30s);
    EXPECT_FALSE(answer.ok) << session;
    EXPECT_EQ(answer.value["code"], "QUERY_002") << answer.value.dump();
    EXPECT_EQ(running_on_server(marker), 0) << session;
    EXPECT_EQ(rows(), 0u) << session;
    EXPECT_EQ(lease(), std::nullopt) << session;
    // Asking for a closed session succeeds with null, unlike sessions_close, which fails for one
    // that is gone.
    EXPECT_EQ(ok("sessions_get", {{"sessionId", session}}), nullptr);
  }
  // The connection goes on serving the other sessions.
  EXPECT_EQ(in_session("B", "INSERT INTO t VALUES (2)")["totalRows"], 1);
  EXPECT_EQ(rows(), 1u);
}

// A transaction goes with the server connection that held it: the session says so at once, its
// next statement is refused naming what was lost (it never commits on its own), and the
// statements after that run as any outside a transaction.
TEST_F(PgSessionsTest, ATransactionLostWithItsConnectionIsNeverReportedOpen) {
  for (const char* ending : {"connections_disconnect", "connections_delete"}) {
    // Each round gets a connection of its own, since the round disconnects or deletes it; sessions
    // A and B keep theirs.
    const std::string connection = add_postgres(url_ + "?sslmode=require&options=-csearch_path%3D" + schema_);
    const std::string session = std::string("lost_") + ending;
    ok("sessions_create", {{"sessionId", session}});
    ok("sessions_set_connection", {{"sessionId", session}, {"connectionId", connection}});
    ok("sessions_begin_transaction", {{"sessionId", session}});
    EXPECT_EQ(in_session(session, "INSERT INTO t VALUES (80)")["totalRows"], 1);

    ok(ending, {{"id", connection}});
    // The state is asked before the session runs anything else, so the loss must be known without
    // a statement having to fail first.
    EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", session}}), false) << ending;
    EXPECT_EQ(state(session), "rolledback") << ending;
    EXPECT_EQ(pool_->lease_holder(connection), std::nullopt) << ending;

    const Json refused = in_session(session, "INSERT INTO t VALUES (81)");
    EXPECT_EQ(refused["code"], "TX_005") << ending << " " << refused.dump();
    EXPECT_NE(refused.value("message", "").find("transaction was lost"), std::string::npos) << refused.dump();
    // Had the 81 been run after the loss, it would have committed on its own and shown up here.
    EXPECT_EQ(rows(), 0u) << ending;
    for (const char* end : {"sessions_commit_transaction", "sessions_rollback_transaction"}) {
      EXPECT_EQ(failure(end, {{"sessionId", session}})["code"], "TX_005") << ending << " " << end;
    }
    if (std::string(ending) == "connections_disconnect") {
      // Said once: the next statement runs, outside any transaction, on the connection rebuilt.
      EXPECT_EQ(in_session(session, "INSERT INTO t VALUES (82)")["totalRows"], 1);
      EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", session}}), false);
      EXPECT_EQ(rows(), 1u);
      // Empties the table so that the next round's row counts start from zero again.
      run(admin_, "DELETE FROM " + schema_ + ".t");
    } else {
      // A deleted connection cannot serve the statement, so another error is expected here; what
      // matters is that the lost transaction is not reported a second time.
      EXPECT_NE(in_session(session, "INSERT INTO t VALUES (82)")["code"], "TX_005");
      EXPECT_EQ(rows(), 0u);
    }
  }
}

// The same when the link under the transaction drops: the statement that meets the dropped link
// answers its error, and from then on the session has no transaction and says why once.
TEST_F(PgSessionsTest, ATransactionLostWithItsLinkIsNeverReportedOpen) {
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(url_, parts, std::regex(R"((.*@)([^:/@]+):(\d+)(/.*))"))) << url_;
  // The proxy stands between the app and the server with no added delay. Only this test's extra
  // connection goes through it, so the admin connection can still count rows after the links are
  // cut.
  DelayingProxy link(parts[2], static_cast<std::uint16_t>(std::stoi(parts[3])), 0ms);
  const std::string connection =
      add_postgres(parts[1].str() + "127.0.0.1:" + std::to_string(link.port()) + parts[4].str() +
                   "?sslmode=require&options=-csearch_path%3D" + schema_);
  ok("sessions_create", {{"sessionId", "cut"}});
  ok("sessions_set_connection", {{"sessionId", "cut"}, {"connectionId", connection}});
  ok("sessions_begin_transaction", {{"sessionId", "cut"}});
  EXPECT_EQ(in_session("cut", "INSERT INTO t VALUES (90)")["totalRows"], 1);

  link.cut_links();
  const Json failed = in_session("cut", "INSERT INTO t VALUES (91)");
  // Any error code will do for the statement that meets the cut link; the fixed code TX_005 is
  // expected from the next one.
  EXPECT_TRUE(failed.contains("code")) << failed.dump();
  EXPECT_EQ(ok("sessions_is_in_transaction", {{"sessionId", "cut"}}), false);
  EXPECT_EQ(state("cut"), "rolledback");
  EXPECT_EQ(pool_->lease_holder(connection), std::nullopt);
  const Json refused = in_session("cut", "INSERT INTO t VALUES (92)");
  EXPECT_EQ(refused["code"], "TX_005") << refused.dump();
  EXPECT_EQ(failure("sessions_commit_transaction", {{"sessionId", "cut"}})["code"], "TX_005");
  // The 90 went with its transaction, and neither the 91 nor the 92 was written.
  EXPECT_EQ(rows(), 0u);
}

}  // namespace
}  // namespace quillmere::testing
