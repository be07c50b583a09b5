/*
 * Cancels running statements from a second thread and checks how streamed reads are cut into
 * chunks and end. A long sleep runs through std::async under a query id, cancel_when_running polls
 * the canceller until that id is known, and the future then delivers the error. In a transaction
 * the future is awaited before the rollback, because both use the held connection. The streaming
 * tests record what the callback receives and then use the provider again, to show that an error
 * has not spoiled it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::expect_app_error;

class PgCancelStream : public testing::PgProviderTest {
 protected:
  // Records one size for each callback, so an empty final part shows up as 0. The nullopt runs the
  // stream without a query id.
  std::vector<std::size_t> chunk_sizes(PostgresProvider& provider, int rows, std::size_t chunk) {
    std::vector<std::size_t> sizes;
    provider.execute_read_streaming(
        "SELECT g FROM generate_series(1, $1) g", {TypedParam{rows}}, chunk,
        [&](const QueryResult& part) { sizes.push_back(part.rows.size()); }, std::nullopt);
    return sizes;
  }
  // The pid names the server process behind a connection, so equal pids mean the same connection
  // was used.
  Json backend_pid(PostgresProvider& provider) {
    return provider.execute_read("SELECT pg_backend_pid()", {}).rows.cell_json(0, 0);
  }
};

// Waits until the statement of `query_id` is registered, then cancels it the way the tracker
// does while the statement holds the provider: through the canceller.
CancelReport cancel_when_running(PostgresProvider& provider, const QueryId& query_id) {
  const std::shared_ptr<QueryCanceller> canceller = provider.query_canceller();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::this_thread::sleep_for(50ms);
    CancelReport report = canceller->cancel(query_id);
    // After the deadline the last NotTracked report is returned, so a statement that never
    // registers fails the caller's expectation instead of looping forever.
    if (report.outcome != CancelOutcome::NotTracked || std::chrono::steady_clock::now() > deadline) {
      return report;
    }
  }
}

TEST_F(PgCancelStream, TrackedSleepIsCancelledQuicklyAndTheConnectionIsReused) {
  ProviderConnectionConfig two;
  two.max_connections = 2;
  auto provider = connect(two);
  const auto started = std::chrono::steady_clock::now();
  // The future is declared after the provider, so on an early exit its destructor waits for the
  // task before the provider it refers to is destroyed.
  auto running = std::async(std::launch::async,
                            [&] { return provider->execute_read_tracked("q1", "SELECT pg_sleep(60)", {}); });
  const CancelReport report = cancel_when_running(*provider, "q1");
  EXPECT_EQ(report.outcome, CancelOutcome::Requested);
  EXPECT_TRUE(report.partial_execution_possible);
  EXPECT_FALSE(report.transaction_rolled_back);
  try {
    running.get();
    ADD_FAILURE() << "the sleep was not cancelled";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::QUERY_001));
    EXPECT_EQ(error.message(), "Query execution failed: canceling statement due to user request");
  }
  // Interrupted, not slept out; how fast the cancel lands is bench/pg_cancel.cpp's measure.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // The id is forgotten once the statement has ended, so a late cancel finds nothing.
  EXPECT_EQ(provider->cancel_query("q1"), (CancelReport{CancelOutcome::NotTracked, false, false}));
  EXPECT_EQ(provider->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
}

// The cancel ends the statement but not the transaction, which stays open until the caller rolls
// it back.
TEST_F(PgCancelStream, TrackedStatementInsideATransactionIsCancelledThere) {
  provider_->begin_transaction();
  auto running = std::async(std::launch::async, [&] {
    return provider_->execute_write_tracked(std::string("q2"), "SELECT pg_sleep(60)", {});
  });
  EXPECT_EQ(cancel_when_running(*provider_, "q2").outcome, CancelOutcome::Requested);
  EXPECT_THROW(running.get(), AppError);
  EXPECT_TRUE(provider_->is_in_transaction());
  provider_->rollback_transaction();
}

// ParamEjson has no Postgres binding, so the call throws, and its id must not stay behind.
TEST_F(PgCancelStream, BindingFailureAfterRegistrationLeavesNoEntry) {
  EXPECT_THROW(provider_->execute_read_tracked("b1", "SELECT $1", {TypedParam{ParamEjson{}}}), AppError);
  EXPECT_EQ(provider_->cancel_query("b1").outcome, CancelOutcome::NotTracked);
}

TEST_F(PgCancelStream, ACloneSeesTheRunningStatementsOfItsOriginal) {
  std::unique_ptr<DatabaseProvider> copy = provider_->clone_shared();
  ASSERT_NE(copy, nullptr);
  auto running = std::async(std::launch::async,
                            [&] { return provider_->execute_read_tracked("k1", "SELECT pg_sleep(60)", {}); });
  CancelReport report;
  // The copy is held as a DatabaseProvider, which cancel_when_running does not take, so the
  // polling is repeated here, for about two seconds at least.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(20ms);
    report = copy->query_canceller()->cancel("k1");
    if (report.outcome != CancelOutcome::NotTracked) break;
  }
  EXPECT_EQ(report.outcome, CancelOutcome::Requested);
  EXPECT_THROW(running.get(), AppError);
}

TEST_F(PgCancelStream, UnknownIdIsNotTracked) {
  EXPECT_EQ(provider_->cancel_query("never"), (CancelReport{CancelOutcome::NotTracked, false, false}));
}

TEST_F(PgCancelStream, ChunksGrowFrom25To100ToTheChunkSize) {
  // The chunk size caps the growth, so 35 rows by 10 never reach 25, and a size of 0 works as 1. A
  // stream ends with a part that is not full: 25 rows fill the first part exactly and are followed
  // by an empty one, and no rows still give one call.
  const struct {
    int rows;
    std::size_t chunk;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {130, 1000, {25, 100, 5}}, {30, 1000, {25, 5}}, {25, 1000, {25, 0}},
      {35, 10, {10, 10, 10, 5}}, {2, 0, {1, 1, 0}},   {0, 1000, {0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_sizes(*provider_, c.rows, c.chunk), c.sizes) << c.rows << "/" << c.chunk;
  }
}

TEST_F(PgCancelStream, ConsumerErrorLeavesACleanPooledConnection) {
  // With a single connection in the pool, a different pid could only come from a replacement.
  ProviderConnectionConfig one;
  one.max_connections = 1;
  auto provider = connect(one);
  const Json pid = backend_pid(*provider);
  int calls = 0;
  expect_app_error(
      [&] {
        provider->execute_read_streaming(
            "SELECT g FROM generate_series(1, 1000000) g", {}, 1000,
            [&](const QueryResult&) {
              ++calls;
              throw AppError(AppErrorKind::EXPORT_001, "disk full");
            },
            std::string("s1"));
      },
      AppErrorKind::EXPORT_001, "disk full");
  EXPECT_EQ(calls, 1);
  // The same backend serves the next statement: the connection went back clean, not replaced.
  EXPECT_EQ(backend_pid(*provider), pid);
  EXPECT_EQ(provider->cancel_query("s1").outcome, CancelOutcome::NotTracked);
}

TEST_F(PgCancelStream, StreamingFailureIsReportedAfterDeliveredRows) {
  std::size_t delivered = 0;
  expect_app_error(
      [&] {
        provider_->execute_read_streaming(
            "SELECT 1 / (200 - g) FROM generate_series(1, 300) g", {}, 1000,
            [&](const QueryResult& part) { delivered += part.rows.size(); }, std::nullopt);
      },
      AppErrorKind::QUERY_001, "Query streaming failed: division by zero");
  // Division fails at g = 200. Parts of 25 and 100 rows have gone out by then; rows 126 to 199
  // were computed for the third part but are not delivered.
  EXPECT_EQ(delivered, 125u);
  EXPECT_EQ(provider_->execute_read("SELECT 2", {}).rows.cell_json(0, 0), 2);
}

TEST_F(PgCancelStream, StreamingInATransactionStreamsOnTheHeldConnection) {
  provider_->execute_write("CREATE TABLE st (a int)", {});
  provider_->begin_transaction();
  provider_->execute_write("INSERT INTO st SELECT generate_series(1, 130)", {});
  std::vector<std::size_t> sizes;
  provider_->execute_read_streaming(
      "SELECT a FROM st", {}, 1000, [&](const QueryResult& part) { sizes.push_back(part.rows.size()); },
      std::nullopt);
  // The inserted rows are not committed yet, so another connection would see none of them.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 100, 5}));

  auto running = std::async(std::launch::async, [&] {
    provider_->execute_read_streaming(
        "SELECT pg_sleep(60)", {}, 10, [](const QueryResult&) {}, std::string("s2"));
  });
  EXPECT_EQ(cancel_when_running(*provider_, "s2").outcome, CancelOutcome::Requested);
  EXPECT_THROW(running.get(), AppError);
  EXPECT_TRUE(provider_->is_in_transaction());
  provider_->rollback_transaction();
}

}  // namespace
}  // namespace quillmere
