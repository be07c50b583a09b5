#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

ProviderConnectionConfig one_connection() {
  ProviderConnectionConfig c;
  c.min_connections = 1;
  c.max_connections = 1;
  c.acquire_timeout = std::chrono::seconds(2);
  return c;
}

template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.code() + " " + e.message();
  }
  return "ok";
}

TEST(MssqlTransactions, RefusesWhatDoesNotFitTheState) {
  MssqlPeerFixture f;
  SqlServerProvider unconnected{ProviderConnectionConfig{}};
  EXPECT_EQ(error_of([&] { unconnected.begin_transaction(); }), "CONN_008 Not connected to database");
  auto p = f.connect();
  EXPECT_EQ(error_of([&] { p->commit_transaction(); }), "TX_005 No active transaction");
  EXPECT_EQ(error_of([&] { p->rollback_transaction(); }), "TX_005 No active transaction");
  p->begin_transaction();
  EXPECT_EQ(error_of([&] { p->begin_transaction(); }), "TX_002 A transaction is already active");
  EXPECT_TRUE(p->is_in_transaction());
  p->commit_transaction();
  EXPECT_FALSE(p->is_in_transaction());
  EXPECT_EQ(f.statements(), (std::vector<std::string>{"SELECT 1", "BEGIN TRANSACTION", "COMMIT"}));
}

TEST(MssqlTransactions, StatementsInsideRunOnTheTransactionsConnection) {
  MssqlPeerFixture f;
  ProviderConnectionConfig config;
  config.min_connections = 2;
  auto p = f.connect(config);
  p->begin_transaction();
  p->execute_write("UPDATE t SET a = 1", {});
  p->execute_write_tracked(QueryId("q1"), "UPDATE t SET a = 2", {});
  p->rollback_transaction();
  std::vector<std::string> descriptors;
  for (const auto& e : f.peer->transcript()) {
    if (e.value("event", "") == "rpc") descriptors.push_back(e["descriptor"]);
  }
  // Both carried the transaction's descriptor, so both ran on its connection.
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0807060504030201", "0807060504030201"}));
  // Tracked inside a transaction means untracked: the cancel finds nothing.
  EXPECT_EQ(p->cancel_query(QueryId("q1")).outcome, CancelOutcome::NotTracked);
}

TEST(MssqlTransactions, ARefusedCommitStillEndsTheTransaction) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule("COMMIT",
                  {{"error", {{"number", 3902}, {"class", 16}, {"message", "no corresponding BEGIN"}}}})}}});
  auto p = f.connect(one_connection());
  p->begin_transaction();
  EXPECT_EQ(error_of([&] { p->commit_transaction(); }),
            "TX_003 COMMIT: Server error 3902 (severity 16): no corresponding BEGIN");
  EXPECT_FALSE(p->is_in_transaction());
  // The server still holds the transaction on that connection: it was closed, not reused.
  p->execute_write("UPDATE t SET a = 1", {});
  EXPECT_EQ(f.events("login").size(), 2u);
}

TEST(MssqlTransactions, DisconnectSendsNoCommitOrRollbackAndClosesTheConnection) {
  MssqlPeerFixture f;
  auto p = f.connect(one_connection());
  auto clone = p->clone_shared();
  p->begin_transaction();
  p->disconnect();
  EXPECT_FALSE(p->is_in_transaction());
  // The disconnect closed the pool the clone shares: its work ends too, without traffic.
  try {
    clone->execute_write("UPDATE t SET a = 1", {});
    ADD_FAILURE() << "the clone still ran";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code() + " " + e.message(),
              "CONN_001 Failed to acquire connection: the connection was closed by a disconnect");
  }
  EXPECT_EQ(f.statements(), (std::vector<std::string>{"SELECT 1", "BEGIN TRANSACTION"}));
  EXPECT_EQ(f.events("login").size(), 1u);
  for (const auto& e : f.peer->transcript()) {
    if (e.value("text", "") == "UPDATE t SET a = 1" || e.value("event", "") == "rpc") {
      EXPECT_EQ(e["descriptor"], "0000000000000000");
    }
  }
}

TEST(MssqlTransactions, AConnectionLeftInsideAServerTransactionIsClosedAtRelease) {
  MssqlPeerFixture f(json{{"rules", {rule("BEGIN TRAN", {{"transaction", "begin"}})}}});
  auto p = f.connect(one_connection());
  p->execute_write("BEGIN TRAN", {});
  EXPECT_FALSE(p->is_in_transaction());
  p->execute_write("UPDATE t SET a = 1", {});
  EXPECT_EQ(f.events("login").size(), 2u);
  const auto rpcs = f.events("rpc");
  ASSERT_EQ(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[1]["descriptor"], "0000000000000000");
}

}  // namespace

namespace {

TEST(MssqlTransactions, AClonesTransactionSlotIsItsOwn) {
  SqlServerProvider unconnected{ProviderConnectionConfig{}};
  EXPECT_EQ(unconnected.clone_shared(), nullptr);
  MssqlPeerFixture f;
  auto p = f.connect();
  p->begin_transaction();
  auto clone = p->clone_shared();
  ASSERT_NE(clone, nullptr);
  EXPECT_FALSE(clone->is_in_transaction());
  p->rollback_transaction();
}

}  // namespace

namespace {

// The server went away inside the transaction: nothing more is sent on the dead connection (its
// socket may never answer), the rollback answers at once and the slot is free again.
TEST(MssqlTransactions, ARollbackAfterTheConnectionWasLostAnswersAtOnce) {
  MssqlPeerFixture f(json{{"rules", {rule("UPDATE t SET a = 9", {{"close_mid_response", true}})}}});
  auto p = f.connect();
  p->begin_transaction();
  EXPECT_EQ(error_of([&] { p->execute_write("UPDATE t SET a = 9", {}); }),
            "CONN_011 Connection lost - the database server is unreachable");
  const std::string rollback = error_of([&] { p->rollback_transaction(); });
  EXPECT_EQ(rollback.rfind("TX_004 ROLLBACK: ", 0), 0u) << rollback;
  EXPECT_FALSE(p->is_in_transaction());
  EXPECT_EQ(f.statements().back(), "UPDATE t SET a = 9");
  p->begin_transaction();
  p->commit_transaction();
}

}  // namespace

namespace {

// A tracked statement inside a transaction is stopped by its cancel: the connection is ended (an
// attention, then the close), the transaction with it, and the report says so; the provider is
// out of the transaction and the next statement runs on a fresh connection.
TEST(MssqlTransactions, ACancelStopsATrackedStatementInsideTheTransaction) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule("SELECT n FROM dbo.slow",
                  {{"results", {{{"columns", {{{"name", "n"}, {"type", "int"}}}}, {"rows", {{1}}}}}},
                   {"stall_ms", 60000},
                   {"attention", "ack"}})}}});
  auto p = f.connect();
  p->begin_transaction();
  auto running = std::async(std::launch::async, [&] {
    return error_of([&] { p->execute_read_tracked(QueryId("slow"), "SELECT n FROM dbo.slow", {}); });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (f.events("batch").size() + f.events("rpc").size() < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const CancelReport report = p->query_canceller()->cancel(QueryId("slow"));
  EXPECT_EQ(report, (CancelReport{CancelOutcome::Requested, false, true}));
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(running.get(), "ok");
  // The client ends at its own close; the peer reads the attention in its own time.
  const auto seen_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (f.events("attention").empty() && std::chrono::steady_clock::now() < seen_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(f.events("attention").size(), 1u);
  EXPECT_FALSE(p->is_in_transaction());
  EXPECT_EQ(p->query_canceller()->cancel(QueryId("slow")).outcome, CancelOutcome::NotTracked);
  EXPECT_EQ(p->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
}

}  // namespace
