/*
 * Cancels Oracle statements from a second thread against a scripted driver and checks what each
 * cancel reports. Some tests go through a connected provider whose statement blocks in execute;
 * the others fill a statement registry by hand and play the worker's part themselves. That
 * registry is the shared state, and its mutex guards the registered ids, early cancels and outcome
 * watchers. The provider tests wait until a statement is seen to block or register before they
 * cancel, because an earlier cancel would meet another state and give another report.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "domain/database/query_result.h"
#include "oracle/oracle_provider_fixture.h"
#include "providers/database/oracle/oracle_cancel.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Polls `condition` for at most ten seconds.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The condition is tested before the deadline, so it runs at least once and a change during the
  // last sleep still counts as success.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Locks the registry for the lookup because other threads change the set meanwhile; the caller
// should not hold that mutex already.
bool is_registered(OracleStatementRegistry& registry, const QueryId& id) {
  std::lock_guard lock(registry.mutex);
  return registry.registered.contains(id);
}

// With q1 blocked in execute, q2 is registered but cannot start. Both cancels are Confirmed, but
// the flag after the outcome is false for q2, which never started, and true for q1, which had to
// be broken.
TEST(OracleCancel, AQueryWaitingForTheConnectionIsConfirmedAndNeverRuns) {
  OracleProviderFixture f;
  FakeOracleStatementScript slow = number_rows("SELECT slow FROM t", 1);
  slow.block_in_execute = true;
  f.driver().script(slow);
  f.driver().script(number_rows("SELECT n FROM t", 1));
  OracleProvider& p = f.connect();
  OracleStatementRegistry& registry = *p.statement_registry();

  auto running =
      std::async(std::launch::async, [&] { return p.execute_read_tracked("q1", "SELECT slow FROM t", {}); });
  // q2 is sent only once q1 is known to hold the connection; otherwise q2 might run first.
  ASSERT_TRUE(f.driver().wait_until_blocked(10s));
  auto waiting =
      std::async(std::launch::async, [&] { return p.execute_read_tracked("q2", "SELECT n FROM t", {}); });
  // Registration is the first sign that the registry knows q2. A cancel sent before it could find
  // nothing under that id.
  ASSERT_TRUE(eventually([&] { return is_registered(registry, "q2"); }));

  // q2 has to be cancelled first: breaking q1 frees the connection, and q2 could then start.
  EXPECT_EQ(p.query_canceller()->cancel("q2"), (CancelReport{CancelOutcome::Confirmed, false, false}));
  EXPECT_EQ(p.cancel_query("q1"), (CancelReport{CancelOutcome::Confirmed, true, false}));
  expect_app_error([&] { running.get(); }, AppErrorKind::QUERY_002, "Query cancelled");
  expect_app_error([&] { waiting.get(); }, AppErrorKind::QUERY_002, "Query cancelled");
  for (const std::string& sql : f.statements()) EXPECT_NE(sql, "SELECT n FROM t");
  // The single break belongs to q1; the waiting q2 was cancelled without touching the driver.
  EXPECT_EQ(f.driver().calls_named("break_execution").size(), 1u);

  // The registrations are released when the worker thread drops the requests, just after their
  // replies.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(registry.mutex);
    return registry.registered.empty() && registry.cancelled_before_start.empty() &&
           registry.outcome_watchers.empty();
  }));
}

// A registry whose query "q" runs on a live scripted session, as the worker thread leaves it.
struct RunningQuery {
  // Declared first and so destroyed last, after this struct has let go of the session the driver
  // handed out.
  FakeOracleDriver driver;
  std::shared_ptr<OracleSession> session;
  std::shared_ptr<OracleStatementRegistry> registry = std::make_shared<OracleStatementRegistry>();

  RunningQuery() {
    driver.mark_context_created();
    session = driver.connect(OracleCredentials{"u", "p", "//h/s"});
    registry->registered.insert("q");
    registry->begin_statement(registry->take_statement_id(), session, QueryId("q"));
  }
};

// A break is sent in every case, so the report depends on the published code alone: Completed
// becomes TooLate although the break went out, and ExecutedWithError stays Unconfirmed.
TEST(OracleCancel, TheOutcomeTheWorkerPublishesDecidesTheReport) {
  const struct {
    OracleCancelOutcomeCode code;
    CancelReport report;
  } cases[] = {
      {OracleCancelOutcomeCode::NotStarted, {CancelOutcome::Confirmed, false, false}},
      {OracleCancelOutcomeCode::Cancelled, {CancelOutcome::Confirmed, true, false}},
      {OracleCancelOutcomeCode::Completed, {CancelOutcome::TooLate, true, false}},
      {OracleCancelOutcomeCode::ExecutedWithError, {CancelOutcome::Unconfirmed, true, false}},
      {OracleCancelOutcomeCode::Failed, {CancelOutcome::Confirmed, true, false}},
      {OracleCancelOutcomeCode::Stopped, {CancelOutcome::Confirmed, true, false}},
  };
  for (const auto& c : cases) {
    RunningQuery q;
    OracleQueryCanceller canceller(q.registry);
    auto cancel = std::async(std::launch::async, [&] { return canceller.cancel("q"); });
    // The break comes before the wait; the statement then ends as the case says.
    ASSERT_TRUE(eventually([&] { return q.driver.calls_named("break_execution").size() == 1; }));
    q.registry->end_statement();
    q.registry->report_outcome("q", c.code);
    EXPECT_EQ(cancel.get(), c.report) << static_cast<int>(c.code);
    std::lock_guard lock(q.registry->mutex);
    EXPECT_TRUE(q.registry->outcome_watchers.empty());
  }
}

// Nobody publishes an outcome here, so both cancels use up their wait. Either may come first; the
// later one must join the break already sent.
TEST(OracleCancel, TwoCancelsShareOneBreakAndWithoutAnOutcomeGiveUpAtTheWait) {
  RunningQuery q;
  // Set before either cancel starts, so no thread reads the wait while it changes.
  q.registry->cancel_wait = 200ms;
  OracleQueryCanceller canceller(q.registry);
  auto first = std::async(std::launch::async, [&] { return canceller.cancel("q"); });
  auto second = std::async(std::launch::async, [&] { return canceller.cancel("q"); });
  const CancelReport unconfirmed{CancelOutcome::Unconfirmed, true, false};
  EXPECT_EQ(first.get(), unconfirmed);
  EXPECT_EQ(second.get(), unconfirmed);
  EXPECT_EQ(q.driver.calls_named("break_execution").size(), 1u);
  std::lock_guard lock(q.registry->mutex);
  EXPECT_TRUE(q.registry->outcome_watchers.empty());
}

TEST(OracleCancel, AReleasedRegistrationEndsTheWaitUnconfirmed) {
  RunningQuery q;
  OracleQueryCanceller canceller(q.registry);
  // The optional lets the test destroy the registration at a chosen moment, while the cancel is
  // waiting.
  std::optional<OracleQueryRegistration> registration(std::in_place, q.registry, QueryId("q"));
  auto cancel = std::async(std::launch::async, [&] { return canceller.cancel("q"); });
  ASSERT_TRUE(eventually([&] { return q.driver.calls_named("break_execution").size() == 1; }));
  const auto released = std::chrono::steady_clock::now();
  registration.reset();
  EXPECT_EQ(cancel.get(), (CancelReport{CancelOutcome::Unconfirmed, true, false}));
  // Closed, not timed out: well inside the ten-second wait.
  EXPECT_LT(std::chrono::steady_clock::now() - released, 5s);
}

// A close stops a statement no caller tracks too: the running one is broken, and its call comes
// back at once instead of holding the provider the close waits for.
TEST(OracleCancel, StopAllBreaksTheRunningStatementThatNobodyTracks) {
  OracleProviderFixture f;
  FakeOracleStatementScript slow = number_rows("SELECT slow FROM t", 1);
  slow.block_in_execute = true;
  f.driver().script(slow);
  OracleProvider& p = f.connect();
  // The call carries no query id, so cancelling by id could not reach it; only stopping everything
  // does.
  auto running = std::async(std::launch::async, [&] { return p.execute_read("SELECT slow FROM t", {}); });
  ASSERT_TRUE(f.driver().wait_until_blocked(10s));
  p.query_canceller()->stop_all();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(running.get(), AppError);
  EXPECT_EQ(f.driver().calls_named("break_execution").size(), 1u);
  // Nothing runs any more: another stop breaks nothing.
  p.query_canceller()->stop_all();
  EXPECT_EQ(f.driver().calls_named("break_execution").size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
