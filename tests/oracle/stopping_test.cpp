// Every call the worker makes can be stopped by a close (stop_all, then disconnect), whatever it
// is and whoever waits for it, and a close ends within its bound also when no break reaches the
// server. What the fake's server holds afterwards is checked, not only the calls sent.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "oracle/oracle_provider_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous next to the 1 s cancel answer bound these tests connect with, short next to the 60 s a
// blocked fake call would last.
constexpr auto kWithinBound = 15s;

struct StoppingFixture : OracleProviderFixture {
  StoppingFixture() {
    config.cancel_answer_bound = 1s;
    provider->connect_with_config("oracle://scott:tiger@dbhost:1521/svc", config);
  }
  OracleProvider& p() { return *provider; }
};

// The close's two steps, as the pool makes them; answers how long they took.
Clock::duration close(OracleProvider& provider) {
  const auto started = Clock::now();
  provider.query_canceller()->stop_all();
  provider.disconnect();
  return Clock::now() - started;
}

TEST(OracleStopping, AStalledPingIsBrokenByTheCloseAndIsConnectedNeverWaitsForIt) {
  StoppingFixture f;
  FakeOracleStatementScript probe = number_rows("SELECT 1 FROM DUAL", 1);
  probe.block_in_execute = true;
  f.driver().script(probe);
  auto ping = std::async(std::launch::async, [&] { return f.p().ping(); });
  ASSERT_TRUE(f.driver().wait_until_blocked(10s));

  const auto asked = Clock::now();
  EXPECT_TRUE(f.p().is_connected());
  EXPECT_LT(Clock::now() - asked, 1s);

  EXPECT_LT(close(f.p()), kWithinBound);
  ASSERT_EQ(ping.wait_for(kWithinBound), std::future_status::ready);
  EXPECT_FALSE(ping.get());
  EXPECT_GE(f.driver().calls_named("break_execution").size(), 1u);
  EXPECT_FALSE(f.p().is_connected());
  EXPECT_EQ(f.driver().open_sessions(), 0u);
}

TEST(OracleStopping, AStalledCommitIsBrokenByTheClose) {
  StoppingFixture f;
  FakeOracleStatementScript update;
  update.sql = "UPDATE t SET n = 1";
  update.row_count = 1;
  f.driver().script(update);
  f.p().begin_transaction();
  f.p().execute_write("UPDATE t SET n = 1", {});
  f.driver().set_block_commit(true);
  auto commit = std::async(std::launch::async, [&] { f.p().commit_transaction(); });
  ASSERT_TRUE(f.driver().wait_until_blocked(10s));

  EXPECT_LT(close(f.p()), kWithinBound);
  ASSERT_EQ(commit.wait_for(kWithinBound), std::future_status::ready);
  EXPECT_THROW(commit.get(), AppError);
  // The broken commit changed nothing; the released session took its open change with it.
  EXPECT_TRUE(f.driver().committed().empty());
  EXPECT_EQ(f.driver().open_sessions(), 0u);
}

// The statement waiting behind the stopped one for the connection never starts.
TEST(OracleStopping, TheCloseStopsTheRunningStatementAndTheOneWaitingBehindIt) {
  StoppingFixture f;
  FakeOracleStatementScript slow = number_rows("SELECT slow FROM t", 1);
  slow.block_in_execute = true;
  f.driver().script(slow);
  auto first = std::async(std::launch::async, [&] { return f.p().execute_read("SELECT slow FROM t", {}); });
  ASSERT_TRUE(f.driver().wait_until_blocked(10s));
  auto second = std::async(std::launch::async, [&] { return f.p().execute_read("SELECT slow FROM t", {}); });
  std::this_thread::sleep_for(100ms);

  EXPECT_LT(close(f.p()), kWithinBound);
  for (auto* run : {&first, &second}) {
    ASSERT_EQ(run->wait_for(kWithinBound), std::future_status::ready);
    EXPECT_THROW(run->get(), AppError);
  }
  std::size_t runs = 0;
  for (const std::string& sql : f.statements()) runs += sql == "SELECT slow FROM t";
  EXPECT_EQ(runs, 1u);
}

// A stalled link: the break never reaches the server, so the call stays blocked. The close still
// answers within its bound, its waiting caller is answered, and the thread ends (releasing its
// session) once the call comes back.
TEST(OracleStopping, ACloseEndsWithinItsBoundWhenNoBreakReachesTheServer) {
  StoppingFixture f;
  FakeOracleStatementScript slow = number_rows("SELECT slow FROM t", 1);
  slow.block_in_execute = true;
  f.driver().script(slow);
  auto run = std::async(std::launch::async, [&] { return f.p().execute_read("SELECT slow FROM t", {}); });
  ASSERT_TRUE(f.driver().wait_until_blocked(10s));
  f.driver().set_breaks_lost(true);

  EXPECT_LT(close(f.p()), kWithinBound);
  EXPECT_FALSE(f.p().is_connected());
  ASSERT_EQ(run.wait_for(kWithinBound), std::future_status::ready);
  expect_app_error([&] { run.get(); }, AppErrorKind::CONN_008, "Oracle connection thread dropped the reply");
  EXPECT_EQ(f.driver().blocked(), 1u);

  f.driver().cut_link();
  const auto deadline = Clock::now() + kWithinBound;
  while (f.driver().open_sessions() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.driver().open_sessions(), 0u);
}

// A stream blocked in its fetch: a break ends the fetch (ORA-01013) and the stream with it; on a
// stalled link the stream's caller is answered after the close's bound all the same.
TEST(OracleStopping, AStreamBlockedInItsFetchEndsWithTheClose) {
  for (const bool breaks_lost : {false, true}) {
    SCOPED_TRACE(breaks_lost ? "stalled link" : "break reaches the server");
    StoppingFixture f;
    FakeOracleStatementScript slow = number_rows("SELECT slow FROM t", 300);
    slow.block_in_fetch = true;
    f.driver().script(slow);
    auto stream = std::async(std::launch::async, [&] {
      f.p().execute_read_streaming(
          "SELECT slow FROM t", {}, 100, [](QueryResult) {}, std::nullopt);
    });
    ASSERT_TRUE(f.driver().wait_until_blocked(10s));
    f.driver().set_breaks_lost(breaks_lost);

    EXPECT_LT(close(f.p()), kWithinBound);
    ASSERT_EQ(stream.wait_for(kWithinBound), std::future_status::ready);
    EXPECT_THROW(stream.get(), AppError);
    f.driver().cut_link();
  }
}

// A cancel's break and the worker's own bookkeeping never wait for each other's locks: many
// cancels of a statement racing its end leave no break pending on the next statement.
TEST(OracleStopping, ACancelRacingTheStatementsEndLeavesNoBreakForTheNext) {
  StoppingFixture f;
  f.driver().script(number_rows("SELECT n FROM t", 3));
  for (int round = 0; round < 50; ++round) {
    const QueryId id = "q" + std::to_string(round);
    auto run = std::async(std::launch::async,
                          [&] { return f.p().execute_read_tracked(id, "SELECT n FROM t", {}).rows.size(); });
    f.p().cancel_query(id);
    try {
      EXPECT_EQ(run.get(), 3u);
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::QUERY_002)) << error.message();
    }
    EXPECT_EQ(f.p().execute_read("SELECT n FROM t", {}).rows.size(), 3u) << "round " << round;
  }
}

TEST(OracleStopping, TheCancelWaitIsTheConnectionsCancelAnswerBound) {
  StoppingFixture f;
  EXPECT_EQ(f.p().statement_registry()->cancel_wait.load(), 1s);
}

}  // namespace
}  // namespace quillmere::testing
