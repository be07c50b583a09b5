/*
 * Drives the Oracle connection thread through a fake driver that plays scripted statements and
 * logs each call with its thread name. A test scripts the driver, spawns a worker, sends requests
 * through the handle and closes it, then compares the replies and the call log. Covered are
 * cancelling and leftover breaks, commit and rollback rules, the unknown state after which a
 * connection refuses requests, and failures while connecting. Statements that are to be cancelled
 * by id are tied to the worker through a shared `OracleStatementRegistry`, guarded by its own
 * mutex.
 */
#include <gtest/gtest.h>

#include <future>

#include "oracle/oracle_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// The exact message expected from a connection that refuses work, both after a failed commit and
// after a break that could not be cleared.
constexpr char kUnknownState[] =
    "Oracle connection is in an unknown state after a failed commit/rollback or an uncleared break; "
    "reconnect "
    "to continue";

// A statement without result columns; `rows` is the affected-row count that
// `oracle_worker_execute` returns.
FakeOracleStatementScript dml(const std::string& sql, std::uint64_t rows = 1) {
  FakeOracleStatementScript script;
  script.sql = sql;
  script.row_count = rows;
  return script;
}

// Counts the prepares of the probe statement, whoever asked for them: a ping adds to the count as
// well as a drain after a break.
std::size_t probes(const FakeOracleDriver& driver) {
  std::size_t count = 0;
  for (const auto& call : driver.calls_named("prepare")) count += call.sql == "SELECT 1 FROM DUAL";
  return count;
}

TEST(OracleWorker, ClosingBreaksTheRunningStatementBeforeJoiningAndOnlyTheBreakRunsElsewhere) {
  OracleFakeClient client;
  FakeOracleStatementScript slow = number_rows("SELECT slow FROM t", 1);
  slow.block_in_execute = true;
  client.driver->script(slow);
  OracleWorkerHandle handle = client.spawn();

  // The query runs on a second thread because it blocks inside execute until the close breaks it.
  auto read =
      std::async(std::launch::async, [&] { return oracle_worker_query(handle, "SELECT slow FROM t", {}); });
  // Closing earlier could meet a statement not yet running, and there would be nothing to break.
  ASSERT_TRUE(client.driver->wait_until_blocked(std::chrono::seconds(10)));
  close_oracle_worker(handle);

  expect_app_error([&] { read.get(); }, AppErrorKind::QUERY_002, "Query cancelled");
  EXPECT_EQ(client.driver->open_sessions(), 0u);
  // The close has joined the thread and emptied the handle, so the call log read below is
  // complete.
  EXPECT_FALSE(handle.thread.has_value());
  const auto calls = client.driver->calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    // The break must come from another thread, since the connection thread is the one stuck in
    // execute. Creating the context is left out of the check; every other call has to be made on
    // the connection thread.
    if (call.name == "break_execution") {
      EXPECT_NE(call.thread_name, "oracle-conn");
    } else if (call.name != "create_context") {
      EXPECT_EQ(call.thread_name, "oracle-conn") << call.name;
    }
  }
  EXPECT_EQ(client.driver->calls_named("break_execution").size(), 1u);
  // A broken statement that ended cancelled needs no probe.
  EXPECT_EQ(probes(*client.driver), 0u);
}

TEST(OracleWorker, AFailedCommitLeavesTheConnectionUnknownForQueuedAndLaterRequestsUntilReconnected) {
  OracleFakeClient client;
  client.driver->script(dml("UPDATE t SET x = 1"));
  client.driver->fail_commit("OCI Error: ORA-02091: transaction rolled back");
  OracleWorkerHandle handle = client.spawn();
  // The explicit transaction keeps the update from committing at once, so the scripted commit
  // failure is met by the commit request below.
  oracle_worker_begin(handle);
  EXPECT_EQ(oracle_worker_execute(handle, "UPDATE t SET x = 1", {}), 1u);

  OracleCommitRequest commit;
  // Both futures are taken before the requests are moved away.
  auto commit_reply = commit.reply.get_future();
  OracleQueryRequest queued{"SELECT 1 FROM DUAL", {}, std::nullopt, {}};
  auto queued_reply = queued.reply.get_future();
  // The two requests go out back to back, without awaiting the commit, so the query is sent before
  // the caller knows of the failure. It must be refused too: running it could hide that the state
  // of the transaction is unknown.
  send_oracle_request(handle, std::move(commit));
  send_oracle_request(handle, std::move(queued));

  expect_app_error([&] { await_oracle_reply(commit_reply); }, AppErrorKind::TX_003,
                   "Commit failed: OCI Error: ORA-02091: transaction rolled back");
  expect_app_error([&] { await_oracle_reply(queued_reply); }, AppErrorKind::CONN_006, kUnknownState);
  expect_app_error([&] { oracle_worker_query(handle, "SELECT 1 FROM DUAL", {}); }, AppErrorKind::CONN_006,
                   kUnknownState);
  // A ping reports the refusal as false instead of throwing.
  EXPECT_FALSE(oracle_worker_ping(handle));
  close_oracle_worker(handle);

  // The same fake driver serves a new worker, which shows that the unknown state belongs to the
  // old connection.
  OracleWorkerHandle again = client.spawn();
  EXPECT_TRUE(oracle_worker_ping(again));
  close_oracle_worker(again);
}

TEST(OracleWorker, ExecuteCommitsAtOnceOutsideATransactionAndNothingInsideOneThatIsRolledBack) {
  OracleFakeClient client;
  client.driver->script(dml("UPDATE a SET x = 1"));
  client.driver->script(dml("UPDATE b SET x = 2"));
  client.driver->script(dml("UPDATE c SET x = 3"));
  OracleWorkerHandle handle = client.spawn();

  oracle_worker_begin(handle);
  oracle_worker_execute(handle, "UPDATE a SET x = 1", {});
  oracle_worker_execute(handle, "UPDATE b SET x = 2", {});
  oracle_worker_rollback(handle);
  // Nothing is committed by the two executes or by the rollback, and the driver saw no commit
  // call.
  EXPECT_TRUE(client.driver->committed().empty());
  EXPECT_TRUE(client.driver->calls_named("commit").empty());

  oracle_worker_execute(handle, "UPDATE c SET x = 3", {});
  // The rollback ended the transaction, so this update commits by itself. The list holds it alone:
  // neither of the two rolled-back updates is carried along.
  EXPECT_EQ(client.driver->committed(), std::vector<std::string>{"UPDATE c SET x = 3"});
  close_oracle_worker(handle);
}

TEST(OracleWorker, AFailedRowCountReadIsRolledBackOutsideATransactionAndLeftOpenInsideOne) {
  const std::string message =
      "Failed to read affected row count: OCI Error: ORA-03113: end-of-file on channel";
  OracleFakeClient client;
  FakeOracleStatementScript update = dml("UPDATE t SET x = 1");
  // The update itself succeeds and only reading its row count fails, so the change is already
  // pending when the error is reported.
  update.row_count_error = "OCI Error: ORA-03113: end-of-file on channel";
  client.driver->script(update);
  OracleWorkerHandle handle = client.spawn();

  expect_app_error([&] { oracle_worker_execute(handle, "UPDATE t SET x = 1", {}); }, AppErrorKind::QUERY_004,
                   message);
  // Outside a transaction the pending change is undone at once; otherwise the next auto-commit
  // would store a statement the caller was told had failed.
  EXPECT_EQ(client.driver->calls_named("rollback").size(), 1u);
  EXPECT_TRUE(client.driver->calls_named("commit").empty());
  // The next auto-commit does not carry the statement reported failed.
  client.driver->script(dml("UPDATE u SET y = 2"));
  oracle_worker_execute(handle, "UPDATE u SET y = 2", {});
  EXPECT_EQ(client.driver->committed(), std::vector<std::string>{"UPDATE u SET y = 2"});

  oracle_worker_begin(handle);
  expect_app_error([&] { oracle_worker_execute(handle, "UPDATE t SET x = 1", {}); }, AppErrorKind::QUERY_004,
                   message);
  // Still the one rollback from before: inside a transaction the worker leaves the decision to the
  // caller. The single commit counted next is the auto-commit of the update on `u`.
  EXPECT_EQ(client.driver->calls_named("rollback").size(), 1u);
  EXPECT_EQ(client.driver->calls_named("commit").size(), 1u);
  EXPECT_TRUE(oracle_worker_ping(handle));
  close_oracle_worker(handle);
}

// A break that reaches the statement just after it finished, while it is still registered.
struct LateBreak {
  // Members are destroyed in reverse order, so the client and its driver outlive the handle. The
  // destructor closes the worker before any of them goes.
  OracleFakeClient client;
  std::shared_ptr<OracleStatementRegistry> registry = std::make_shared<OracleStatementRegistry>();
  OracleWorkerHandle handle;

  // With `break_sticks` false the pending break is used up by the first statement that meets it;
  // with true it keeps interrupting.
  explicit LateBreak(bool break_sticks) {
    client.driver->set_pending_break_sticks(break_sticks);
    FakeOracleStatementScript read = number_rows("SELECT n FROM t", 3);
    // The hook fires when the rows run out, with "q1" still registered, so the break finds the
    // statement although nothing is left to interrupt. It holds its own reference to the registry.
    read.at_end_of_rows = [registry = registry] { registry->break_query_once("q1"); };
    client.driver->script(read);
    // The worker gets the same registry as the hook and `read`; with another one the break would
    // not find "q1".
    handle = client.spawn(registry);
  }
  ~LateBreak() { close_oracle_worker(handle); }

  QueryResult read() {
    return oracle_worker_query(handle, "SELECT n FROM t", {}, OracleQueryRegistration(registry, "q1"));
  }
};

TEST(OracleWorker, ABreakPendingAfterCompletionCostsOneFailingProbeAndTheConnectionStaysUsable) {
  // All three rows are delivered although the break arrived: it came too late to cancel the read.
  LateBreak late(false);
  EXPECT_EQ(late.read().rows.size(), 3u);
  // The reply comes before the drain; the next request is served after it.
  EXPECT_TRUE(oracle_worker_ping(late.handle));
  // The first drain probe absorbs the break and fails, the second succeeds and shows the
  // connection is usable, and the third is the ping.
  EXPECT_EQ(probes(*late.client.driver), 3u);  // two for the drain, one for the ping
}

TEST(OracleWorker, ABreakNobodyAbsorbsLeavesTheConnectionUnknown) {
  // Here the break outlasts both drain probes, so the worker stops trying and refuses the next
  // query.
  LateBreak late(true);
  EXPECT_EQ(late.read().rows.size(), 3u);
  expect_app_error([&] { oracle_worker_query(late.handle, "SELECT n FROM t", {}); }, AppErrorKind::CONN_006,
                   kUnknownState);
  // Both probes belong to the drain; the refused query adds none.
  EXPECT_EQ(probes(*late.client.driver), 2u);
}

TEST(OracleWorker, AnInterruptionWithoutABreakOfItsOwnIsALeftoverBreak) {
  OracleFakeClient client;
  FakeOracleStatementScript read = number_rows("SELECT n FROM t", 1);
  // Oracle reports an interrupted statement as ORA-01013. No break was requested for either
  // statement here, so the error must not be reported as a cancellation by the user.
  read.execute_error = kOra01013;
  client.driver->script(read);
  FakeOracleStatementScript update = dml("UPDATE t SET n = 0");
  update.execute_error = kOra01013;
  client.driver->script(update);
  OracleWorkerHandle handle = client.spawn();
  const std::string leftover =
      "Statement interrupted by a break left over from an earlier statement on this connection; it did not "
      "complete";
  expect_app_error([&] { oracle_worker_query(handle, "SELECT n FROM t", {}); }, AppErrorKind::QUERY_001,
                   leftover);
  // The same rule for the execute path, which has to say that the update did not complete.
  expect_app_error([&] { oracle_worker_execute(handle, "UPDATE t SET n = 0", {}); }, AppErrorKind::QUERY_001,
                   leftover);
  close_oracle_worker(handle);
}

TEST(OracleWorker, AQueryCancelledBeforeItBeganIsNeverSent) {
  OracleFakeClient client;
  client.driver->script(number_rows("SELECT n FROM t", 1));
  auto registry = std::make_shared<OracleStatementRegistry>();
  OracleWorkerHandle handle = client.spawn(registry);
  // The registration comes first, then the mark that "q7" was cancelled, as when a cancel arrives
  // while the request is still waiting to be served.
  OracleQueryRegistration registration(registry, "q7");
  {
    // The extra scope releases the mutex before the query is sent, because the worker uses the
    // same registry.
    std::lock_guard lock(registry->mutex);
    registry->cancelled_before_start.insert("q7");
  }
  expect_app_error([&] { oracle_worker_query(handle, "SELECT n FROM t", {}, std::move(registration)); },
                   AppErrorKind::QUERY_002, "Query cancelled");
  // The cancelled text must not reach the driver's execute at all, unlike a running statement,
  // which is broken.
  EXPECT_TRUE(client.driver->executed().empty());
  // The registration is released when the thread drops the served request.
  close_oracle_worker(handle);
  std::lock_guard lock(registry->mutex);
  // Both sets must be empty: an id left in `cancelled_before_start` could cancel a later query
  // that uses the same id.
  EXPECT_TRUE(registry->registered.empty());
  EXPECT_TRUE(registry->cancelled_before_start.empty());
}

TEST(OracleWorker, ATextQueryGivesNullAsAnAbsentCellAndAnUnreadableValueAsItsError) {
  OracleFakeClient client;
  FakeOracleStatementScript names;
  names.sql = "SELECT owner, name, data FROM t";
  names.columns = {{"OWNER", {OracleType::Varchar2}, false},
                   {"NAME", {OracleType::Varchar2}, true},
                   {"DATA", {OracleType::Raw}, true}};
  names.rows = {
      {OracleValue(std::string("HR")), OracleValue(OracleNull{}), OracleValue(std::vector<std::uint8_t>{1})}};
  client.driver->script(names);
  OracleWorkerHandle handle = client.spawn();
  const auto rows = oracle_worker_text_query(handle, "SELECT owner, name, data FROM t");
  ASSERT_EQ(rows.size(), 1u);
  // The flag marks an error text. NULL is an absent text with the flag false, so it cannot be
  // confused with the raw value, whose failed read puts its message in the cell and sets the flag.
  // One bad cell does not fail the row.
  EXPECT_EQ(rows[0],
            (OracleTextRow{
                {"HR", false}, {std::nullopt, false}, {"invalid type conversion from raw to text", true}}));
  close_oracle_worker(handle);
}

TEST(OracleWorker, AThreadFailingInsideARequestDropsItsReplyAndServesTheNext) {
  OracleFakeClient client;
  FakeOracleStatementScript broken = number_rows("SELECT n FROM t", 1);
  broken.crash_in_execute = true;
  client.driver->script(broken);
  OracleWorkerHandle handle = client.spawn();
  // Two messages share CONN_008: here the thread is alive but the reply was lost, while after the
  // close below there is no thread left to take the request.
  expect_app_error([&] { oracle_worker_query(handle, "SELECT n FROM t", {}); }, AppErrorKind::CONN_008,
                   "Oracle connection thread dropped the reply");
  // The failure ended only that one request; the thread goes on serving.
  EXPECT_TRUE(oracle_worker_ping(handle));
  close_oracle_worker(handle);
  expect_app_error([&] { oracle_worker_query(handle, "SELECT n FROM t", {}); }, AppErrorKind::CONN_008,
                   "Oracle connection thread is gone");
}

TEST(OracleWorker, ConnectFailuresComeBackFromTheSpawnMapped) {
  struct Case {
    std::string text;
    AppErrorKind kind;
    std::optional<std::string> message;
    std::optional<std::string> ora_code;
  };
  // Error 01017 becomes CONN_001 with a prefixed message, while 28040 and 28041 become CONN_015
  // with the code and the driver's text as details. An empty `message` skips that check, but an
  // empty `ora_code` is compared and means the detail must be absent.
  const std::vector<Case> cases = {
      {"OCI Error: ORA-01017: invalid username/password; logon denied", AppErrorKind::CONN_001,
       "Failed to connect to Oracle: OCI Error: ORA-01017: invalid username/password; logon denied",
       std::nullopt},
      {"OCI Error: ORA-28040: No matching authentication protocol", AppErrorKind::CONN_015, std::nullopt,
       "28040"},
      {"OCI Error: ORA-28041: Authentication protocol internal error", AppErrorKind::CONN_015, std::nullopt,
       "28041"},
  };
  for (const auto& c : cases) {
    OracleFakeClient client;
    client.driver->fail_connect(c.text);
    try {
      // A failed spawn throws and returns no handle, so there is nothing to close.
      client.spawn();
      ADD_FAILURE() << c.text;
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(c.kind)) << error.code();
      if (c.message) {
        EXPECT_EQ(error.message(), *c.message);
      }
      EXPECT_EQ(error.detail("ora_code"), c.ora_code);
      if (c.ora_code) {
        EXPECT_EQ(error.detail("oracle_error"), c.text);
      }
    }
    EXPECT_EQ(client.driver->open_sessions(), 0u);
  }
}

TEST(OracleWorker, AnAbandonedSpawnLeavesTheThreadToReleaseItsSessionAndEnd) {
  OracleFakeClient client;
  // The connect takes 300 ms and the spawn waits 20 ms, so the caller gives up while the thread is
  // still connecting. The message below gives that limit as 0.02 s.
  client.driver->set_connect_delay(std::chrono::milliseconds(300));
  expect_app_error(
      [&] {
        spawn_oracle_worker(client.params(), std::make_shared<OracleStatementRegistry>(),
                            std::chrono::milliseconds(20));
      },
      AppErrorKind::CONN_001,
      "Failed to connect to Oracle: no session within 0.02 s; check the host and port, or raise the "
      "connection's "
      "timeout");
  // No handle came back to join, so the test polls the call log until the session is released, for
  // at most 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client.driver->calls_named("release").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(client.driver->calls_named("connect").size(), 1u);
  // The connect did succeed after the caller had left, so the thread must release that session
  // itself or it would stay open.
  EXPECT_EQ(client.driver->calls_named("release").size(), 1u);
  EXPECT_EQ(client.driver->open_sessions(), 0u);
}

TEST(OracleWorker, TheConnectCarriesTheCredentialsAndConnectString) {
  OracleFakeClient client;
  OracleWorkerHandle handle = client.spawn();
  const auto credentials = client.driver->last_credentials();
  // Asserted, because the lines below dereference the optional.
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->user, "scott");
  EXPECT_EQ(credentials->password, "tiger");
  EXPECT_EQ(credentials->connect_string, "//dbhost:1521/svc");
  close_oracle_worker(handle);
}

}  // namespace
}  // namespace quillmere::testing
