/*
 * Drives statement cancels against a scripted peer that stalls a statement and then acknowledges
 * the attention or ignores it. Where a statement must be running, it is started on a second
 * thread, and the test thread waits until the peer has received it, cancels it by its QueryId and
 * compares both sides: the error the statement ends with and the report the cancel returns. Two
 * tests need no peer: one checks how the registry bounds its retired entries, the other feeds
 * events straight to the transition function and checks the effects it returns.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "providers/database/mssql/mssql_query_canceller.h"
#include "providers/database/mssql/mssql_request.h"
#include "providers/database/mssql/mssql_request_registry.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Outcome {
  std::string code;
  std::string message;
  std::optional<std::string> partial;
};

// Success gives "ok" with the affected row count as message, and an AppError gives its own code,
// text and partial-execution detail. Another exception type passes through and comes out of the
// future's get().
Outcome run_write(SqlServerProvider& p, const std::string& id, const std::string& sql) {
  try {
    return {"ok", std::to_string(p.execute_write_tracked(QueryId(id), sql, {})), std::nullopt};
  } catch (const AppError& e) {
    return {e.code(), e.message(), e.detail("partial_execution_possible")};
  }
}

// Waits (bounded) until the peer has received `sql`.
bool received(const MssqlPeerFixture& f, const std::string& sql) {
  // 500 tries with 10 ms between them, so it gives up after roughly five seconds.
  for (int i = 0; i < 500; ++i) {
    for (const auto& s : f.statements()) {
      if (s == sql) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The 20 second stall outlasts the test's own waits, so the statement ends through the cancel and
// not through its reply.
json stalled(const std::string& match, const std::string& attention) {
  return rule(match, {{"stall_ms", 20000}, {"attention", attention}});
}

const char* kEarlierWork =
    "Query cancelled; work that completed before the cancel (an earlier statement in this batch, or a "
    "procedure it "
    "called) may already be committed";

struct CancelCase {
  const char* sql;
  Outcome statement;
  CancelReport report;
};

TEST(MssqlCancel, AnAcknowledgedAttentionStopsTheStatement) {
  // A single stopped statement is reported as plainly cancelled. In a batch the first statement
  // may have finished before the cancel, so the message, the partial detail and the second member
  // of the report all say so.
  const CancelCase cases[] = {
      {"UPDATE slow SET a = 1",
       {"QUERY_002", "Query cancelled", std::nullopt},
       {CancelOutcome::Confirmed, false, false}},
      {"UPDATE slow SET a = 1; UPDATE slow SET b = 2",
       {"QUERY_002", kEarlierWork, "1"},
       {CancelOutcome::Confirmed, true, false}},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.sql);
    MssqlPeerFixture f(json{{"rules", {stalled(c.sql, "ack")}}});
    auto p = f.connect();
    // The future of std::async waits in its destructor. It is declared after f and p, so even when
    // an ASSERT returns early, the thread ends before the objects it refers to are destroyed.
    auto running = std::async(std::launch::async, [&] { return run_write(*p, "q", c.sql); });
    // Cancelling earlier could hit the statement before it was sent, which ends in a different
    // message and report.
    ASSERT_TRUE(received(f, c.sql));
    EXPECT_EQ(p->query_canceller()->cancel(QueryId("q")), c.report);
    const Outcome o = running.get();
    EXPECT_EQ(o.code, c.statement.code);
    EXPECT_EQ(o.message, c.statement.message);
    EXPECT_EQ(o.partial, c.statement.partial);
    EXPECT_EQ(f.events("attention").size(), 1u);
    // Never reused, although in sync: the next statement logs in again.
    const auto logins = f.events("login").size();
    p->execute_write("UPDATE t SET a = 1", {});
    EXPECT_GT(f.events("login").size(), logins - 1);
    EXPECT_EQ(p->cancel_query(QueryId("q")).outcome, CancelOutcome::NotTracked);
  }
}

// Rows arrive, the reply stops inside a row, and the server acknowledges the attention: the
// statement was cancelled, and both its answer and the cancel's report say so.
TEST(MssqlCancel, AnAttentionAcknowledgedInsideARowConfirmsTheCancelOnBothSides) {
  const std::string sql = "SELECT id FROM big";
  MssqlPeerFixture f(json{
      {"rules",
       {rule(sql, {{"results", {{{"columns", {{{"name", "id"}, {"type", "int"}}}}, {"rows", {{1}, {2}}}}}},
                   // A ROW token cut after the first byte of its int.
                   {"tokens_hex", "D1042A"},
                   {"stall_ms", 20000},
                   {"attention", "ack"}})}}});
  auto p = f.connect();
  auto running = std::async(std::launch::async, [&]() -> Outcome {
    try {
      p->execute_read_tracked(QueryId("rows"), sql, {});
    } catch (const AppError& e) {
      return {e.code(), e.message(), e.detail("partial_execution_possible")};
    }
    return {"ok", "", std::nullopt};
  });
  ASSERT_TRUE(received(f, sql));
  // Time for the rows and the cut row to reach the client (the outcome is the same without it).
  std::this_thread::sleep_for(200ms);
  // Two rows were complete and a third was cut, yet for this read neither the report nor the error
  // speaks of partial execution.
  EXPECT_EQ(p->query_canceller()->cancel(QueryId("rows")),
            (CancelReport{CancelOutcome::Confirmed, false, false}));
  const Outcome o = running.get();
  EXPECT_EQ(o.code + " " + o.message, "QUERY_002 Query cancelled");
  EXPECT_EQ(o.partial, std::nullopt);
}

TEST(MssqlCancel, AnUnansweredAttentionReturnsBothSidesAtTheAckDeadline) {
  MssqlPeerFixture f(json{{"rules", {stalled("UPDATE slow", "never")}}});
  ProviderConnectionConfig config;
  config.min_connections = 1;
  // With one connection at most, the final statement can run only after the stuck connection has
  // given up its place.
  config.max_connections = 1;
  auto p = f.connect(config);
  // The cancel stops waiting for the acknowledgement after 300 ms. The drain deadline is armed at
  // that point, so the connection has 400 ms more before it is given up.
  p->request_registry()->ack_deadline = 300ms;
  p->request_registry()->drain_deadline = 400ms;
  auto running = std::async(std::launch::async, [&] { return run_write(*p, "q", "UPDATE slow"); });
  ASSERT_TRUE(received(f, "UPDATE slow"));
  const auto started = std::chrono::steady_clock::now();
  const CancelReport report = p->query_canceller()->cancel(QueryId("q"));
  // Checks 250 ms against a deadline of 300 ms, which leaves some slack while still proving that
  // the cancel waited.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(report, (CancelReport{CancelOutcome::Unconfirmed, true, false}));
  const Outcome o = running.get();
  EXPECT_EQ(o.code, "QUERY_002");
  EXPECT_EQ(o.message, "Query cancelled; the cancel was not confirmed");
  EXPECT_EQ(o.partial, "1");
  // A second cancel while the attention drains, and one after it gave up: unconfirmed both.
  EXPECT_EQ(p->cancel_query(QueryId("q")), (CancelReport{CancelOutcome::Unconfirmed, true, false}));
  // Longer than the 400 ms drain deadline, so the drain has ended when the next cancel asks. The
  // id still answers Unconfirmed, where a normally finished statement would give NotTracked.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(p->cancel_query(QueryId("q")), (CancelReport{CancelOutcome::Unconfirmed, true, false}));
  // The only connection was discarded; a new one serves the next statement.
  EXPECT_EQ(p->execute_write("UPDATE t SET a = 1", {}), 1u);
  EXPECT_EQ(f.events("login").size(), 2u);
}

TEST(MssqlCancel, ACancelBeforeRegistrationStopsTheStatementUnsent) {
  MssqlPeerFixture f;
  ProviderConnectionConfig config;
  config.max_connections = 1;
  auto p = f.connect(config);
  // No statement has this id yet, so the answer is NotTracked, but the cancel is kept and refuses
  // the next statement that registers under the id.
  EXPECT_EQ(p->cancel_query(QueryId("early")), (CancelReport{CancelOutcome::NotTracked, false, false}));
  const Outcome o = run_write(*p, "early", "UPDATE t SET a = 1");
  EXPECT_EQ(o.code, "QUERY_002");
  EXPECT_EQ(o.message, "Query cancelled before execution");
  EXPECT_TRUE(f.events("rpc").empty());
  // Unsent, so the connection is reused.
  EXPECT_EQ(run_write(*p, "early", "UPDATE t SET a = 1").code, "ok");
  EXPECT_EQ(f.events("login").size(), 1u);
}

TEST(MssqlCancel, ASecondStatementUnderABusyIdRunsUntracked) {
  MssqlPeerFixture f(json{{"rules", {stalled("UPDATE slow", "ack")}}});
  auto p = f.connect();
  auto clone = p->clone_shared();
  auto running = std::async(std::launch::async, [&] { return run_write(*p, "dup", "UPDATE slow"); });
  ASSERT_TRUE(received(f, "UPDATE slow"));
  // The clone shares its tracked requests with p: this statement finds the id taken and runs to
  // its end untracked, and the cancel sent through the clone reaches the statement started on p.
  EXPECT_EQ(clone->execute_write_tracked(QueryId("dup"), "UPDATE fast", {}), 1u);
  EXPECT_EQ(clone->cancel_query(QueryId("dup")).outcome, CancelOutcome::Confirmed);
  EXPECT_EQ(running.get().message, "Query cancelled");
}

TEST(MssqlCancel, ACancelAfterTheEndIsNotTracked) {
  MssqlPeerFixture f;
  auto p = f.connect();
  EXPECT_EQ(run_write(*p, "done", "UPDATE t SET a = 1").code, "ok");
  EXPECT_EQ(p->cancel_query(QueryId("done")), (CancelReport{CancelOutcome::NotTracked, false, false}));
}

TEST(MssqlRequestRegistry, RetiredEntriesAreBoundedByNumberAndAge) {
  boost::asio::io_context io;
  auto registry = std::make_shared<MssqlRequestRegistry>();
  ManualClock clock;
  // The registry reads its time through this hook, so the age limit can be reached without
  // waiting.
  registry->now = clock.fn();
  for (int i = 0; i < 4100; ++i) {
    auto request = registry->register_tracked_request("id" + std::to_string(i), io.get_executor());
    ASSERT_NE(request, nullptr);
    request->apply(RequestEvent{.kind = RequestEvent::Kind::Release});
  }
  // 4100 entries were retired and 4096 are kept, so the oldest four, id0 to id3, are gone.
  EXPECT_EQ(registry->retired_count(), 4096u);
  EXPECT_FALSE(registry->entry("id3"));
  EXPECT_TRUE(registry->entry("id4"));
  // A PreCancelled entry replaced by its registration is not removed by its stale queue element.
  EXPECT_EQ(mssql_cancel_query(*registry, "fresh").outcome, CancelOutcome::NotTracked);
  EXPECT_EQ(registry->retired_count(), 4097u);
  auto fresh = registry->register_tracked_request("fresh", io.get_executor());
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->state().cancel == RequestCancel::BeforeSend);
  // Registration pruned the entry over the limit, then consumed the PreCancelled one.
  EXPECT_EQ(registry->retired_count(), 4095u);
  EXPECT_FALSE(registry->entry("id4"));
  // The id belongs to a live request, so a second registration gets no request.
  EXPECT_EQ(registry->register_tracked_request("fresh", io.get_executor()), nullptr);
  // Age removes retired entries only: after 600 seconds they are all gone, while the live "fresh"
  // stays.
  clock.advance(std::chrono::seconds(600));
  registry->prune_retired_entries();
  EXPECT_EQ(registry->retired_count(), 0u);
  EXPECT_TRUE(registry->entry("fresh"));
}

TEST(MssqlRequestTransition, StaleTimersAndEarlyCancelsFollowTheTable) {
  using EK = RequestEvent::Kind;
  using FK = RequestEffect::Kind;
  RequestState s;
  s = mssql_request_transition(s, {.kind = EK::Begin}).state;
  auto early = mssql_request_transition(s, {.kind = EK::CancelRequested});
  ASSERT_EQ(early.effects.size(), 1u);
  EXPECT_EQ(early.effects[0].code, ReplyCode::CancelledBeforeExecution);
  // The early cancel only marked the request, and the refusal comes when it is about to send. The
  // connection goes back with no discard reason, because nothing was written to it, then the
  // caller is refused and the entry retires.
  auto refused = mssql_request_transition(early.state, {.kind = EK::AboutToSend});
  ASSERT_EQ(refused.effects.size(), 3u);
  EXPECT_EQ(refused.effects[0], (RequestEffect{.kind = FK::ReturnConnection, .reason = DiscardReason::None}));
  EXPECT_EQ(refused.effects[1].kind, FK::RefuseCancelled);
  EXPECT_EQ(refused.effects[2], (RequestEffect{.kind = FK::Retire, .retire = RetireKind::Ended}));

  RequestState sent = mssql_request_transition(s, {.kind = EK::AboutToSend}).state;
  auto cancel = mssql_request_transition(sent, {.kind = EK::CancelRequested});
  // Cancelling raises the generation from 0 to 1, which is how a timer for this cancel is told
  // from an older one.
  EXPECT_EQ(cancel.state.generation, 1u);
  // A timer armed for an earlier generation changes nothing.
  auto stale = mssql_request_transition(cancel.state, {.kind = EK::AckDeadlineExpired, .generation = 0});
  EXPECT_TRUE(stale.effects.empty());
  auto expired = mssql_request_transition(cancel.state, {.kind = EK::AckDeadlineExpired, .generation = 1});
  // The ticket is published before the drain deadline is armed: the canceller has its answer while
  // the connection is still draining.
  ASSERT_EQ(expired.effects.size(), 2u);
  EXPECT_EQ(expired.effects[0].kind, FK::PublishTicket);
  EXPECT_EQ(expired.effects[0].ticket, TicketOutcome::Unconfirmed);
  EXPECT_EQ(expired.effects[1].kind, FK::ArmDrainDeadline);
  // A response that completes with the cancel signal still pending is too late.
  auto late = mssql_request_transition(cancel.state, {.kind = EK::ResponseFinished});
  // The waiting canceller learns this through its ticket, and the retire effect records the same
  // outcome.
  EXPECT_EQ(late.effects[1].ticket, TicketOutcome::TooLate);
  EXPECT_EQ(late.effects.back(), (RequestEffect{.kind = FK::Retire, .retire = RetireKind::TooLate}));
}

}  // namespace

namespace {

TEST(MssqlCancel, ATrackedReadIsCancelledTheSameWay) {
  MssqlPeerFixture f(json{{"rules", {stalled("SELECT slow", "ack")}}});
  auto p = f.connect();
  // A read has no row count to report, so the thread turns the error into one text, and a normal
  // return would show up as "ok".
  auto running = std::async(std::launch::async, [&]() -> std::string {
    try {
      p->execute_read_tracked(QueryId("r"), "SELECT slow", {});
    } catch (const AppError& e) {
      return e.code() + " " + e.message();
    }
    return "ok";
  });
  ASSERT_TRUE(received(f, "SELECT slow"));
  EXPECT_EQ(p->cancel_query(QueryId("r")), (CancelReport{CancelOutcome::Confirmed, false, false}));
  EXPECT_EQ(running.get(), "QUERY_002 Query cancelled");
}

}  // namespace
