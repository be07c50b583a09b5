#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "sqlite_test_db.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Counts to a billion: many seconds of work for SQLite, and nothing to read until the end.
constexpr const char* kLongQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) "
    "SELECT MAX(x) FROM c";

// Runs `call` on the provider from another thread (holding the handle's lock there, as the
// execute path does) and answers the error it ended with, if any.
std::future<std::optional<AppError>> run_locked(const ProviderHandle& handle,
                                                std::function<void(DatabaseProvider&)> call) {
  return std::async(std::launch::async, [handle, call = std::move(call)] {
    auto provider = handle->lock();
    try {
      call(*provider);
    } catch (const AppError& error) {
      return std::optional<AppError>(error);
    }
    return std::optional<AppError>();
  });
}

// Cancels `id` through the canceller, without the provider lock, until the gate reports the
// statement as running (the worker thread may not have reached it yet).
CancelReport cancel_when_running(QueryCanceller& canceller, const QueryId& id) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const CancelReport report = canceller.cancel(id);
    if (report.outcome != CancelOutcome::NotTracked) return report;
    std::this_thread::sleep_for(10ms);
  }
  return CancelReport{CancelOutcome::NotTracked, false, false};
}

TEST_F(SqliteTest, ALongStatementIsCancelledAndTheConnectionGoesOn) {
  const std::shared_ptr<QueryCanceller> canceller = handle->lock()->query_canceller();
  ASSERT_NE(canceller, nullptr);
  EXPECT_EQ(canceller->cancel("nothing-runs").outcome, CancelOutcome::NotTracked);

  auto outcome = run_locked(
      handle, [](DatabaseProvider& provider) { provider.execute_read_tracked("q-long", kLongQuery, {}); });
  const CancelReport report = cancel_when_running(*canceller, "q-long");
  EXPECT_EQ(report.outcome, CancelOutcome::Requested);
  EXPECT_FALSE(report.partial_execution_possible);
  EXPECT_FALSE(report.transaction_rolled_back);

  // A guard against a hang, not a timing claim: the statement alone would run for minutes.
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  const std::optional<AppError> error = outcome.get();
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->is(AppErrorKind::QUERY_002));
  EXPECT_EQ(error->message(), "Query was cancelled");

  // The connection keeps working, and the finished id is reported as such.
  EXPECT_EQ(read("SELECT 40 + 2").rows.cell_json(0, 0), 42);
  EXPECT_EQ(canceller->cancel("q-long").outcome, CancelOutcome::TooLate);
}

TEST_F(SqliteTest, CancellingAWriteInATransactionRollsItBack) {
  write("CREATE TABLE t (v INTEGER)");
  handle->lock()->begin_transaction();
  write("INSERT INTO t VALUES (1)");
  const std::shared_ptr<QueryCanceller> canceller = handle->lock()->query_canceller();
  auto outcome = run_locked(handle, [](DatabaseProvider& provider) {
    provider.execute_write_tracked(
        QueryId("q-write"),
        "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
        "WHERE x < 1000000000) SELECT x FROM c",
        {});
  });
  const CancelReport report = cancel_when_running(*canceller, "q-write");
  EXPECT_EQ(report.outcome, CancelOutcome::Requested);
  EXPECT_TRUE(report.transaction_rolled_back);
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  const std::optional<AppError> error = outcome.get();
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->is(AppErrorKind::QUERY_002));
  // SQLite took the whole transaction with the interrupted write, and the provider says so.
  EXPECT_FALSE(handle->lock()->is_in_transaction());
  EXPECT_EQ(read("SELECT COUNT(*) FROM t").rows.cell_json(0, 0), 0);
}

// A cancel sent right after a short INSERT: whatever it answers, the statement agrees with it
// (requested: QUERY_002; too_late or not tracked: the insert's own answer), and a requested
// cancel of an insert that committed all the same says partial execution was possible.
TEST_F(SqliteTest, ACancelAtTheEndOfAnInsertAgreesWithTheStatement) {
  write("CREATE TABLE t (v INTEGER)");
  const std::shared_ptr<QueryCanceller> canceller = handle->lock()->query_canceller();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const QueryId id = "q-insert-" + std::to_string(round);
    const Json before = read("SELECT COUNT(*) FROM t").rows.cell_json(0, 0);
    auto outcome = run_locked(handle, [&](DatabaseProvider& provider) {
      provider.execute_write_tracked(id, "INSERT INTO t VALUES (1)", {});
    });
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 8)));
    const CancelReport report = canceller->cancel(id);
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const std::optional<AppError> error = outcome.get();
    if (report.outcome == CancelOutcome::Requested) {
      ASSERT_TRUE(error.has_value());
      EXPECT_TRUE(error->is(AppErrorKind::QUERY_002)) << error->message();
      // A row that went in despite the cancel is work the report must own up to.
      if (read("SELECT COUNT(*) FROM t").rows.cell_json(0, 0) != before) {
        EXPECT_TRUE(report.partial_execution_possible);
      }
    } else {
      EXPECT_FALSE(error.has_value()) << error->message();
    }
  }
}

TEST_F(SqliteTest, ACancelReachesOnlyTheStatementOfItsId) {
  const std::shared_ptr<QueryCanceller> canceller = handle->lock()->query_canceller();
  std::promise<void> first_chunk;
  std::promise<void> may_go_on;
  auto outcome = run_locked(handle, [&](DatabaseProvider& provider) {
    std::size_t chunks = 0;
    provider.execute_read_streaming(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000) "
        "SELECT x FROM c",
        {}, 1000,
        [&](const QueryResult&) {
          if (chunks++ == 0) {
            first_chunk.set_value();
            may_go_on.get_future().wait();
          }
        },
        QueryId("q-stream"));
    EXPECT_EQ(chunks, 30u);
  });
  first_chunk.get_future().wait();
  // Another id is not running here: nothing is interrupted.
  EXPECT_EQ(canceller->cancel("q-other").outcome, CancelOutcome::NotTracked);
  may_go_on.set_value();
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(outcome.get().has_value());
}

TEST_F(SqliteTest, ADisconnectedProviderHasNothingToCancel) {
  const std::shared_ptr<QueryCanceller> canceller = handle->lock()->query_canceller();
  handle->lock()->disconnect();
  EXPECT_FALSE(handle->lock()->is_connected());
  EXPECT_EQ(canceller->cancel("q").outcome, CancelOutcome::NotTracked);
}

}  // namespace
}  // namespace quillmere::testing
