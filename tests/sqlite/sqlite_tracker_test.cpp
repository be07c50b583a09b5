#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/query_tracker.h"
#include "sqlite_test_db.h"
#include "support/error/app_error.h"
#include "support/manual_clock.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// The execute path's shape: the statement registered in the tracker runs on a task thread under
// the provider lock, and the front end's cancel goes through the tracker, which reaches the
// SQLite provider's canceller without that lock.
TEST_F(SqliteTest, TheTrackerCancelsALongStatementThroughTheCanceller) {
  auto clock = std::make_shared<ManualClock>();
  auto pool = std::make_shared<ConnectionPool>(factory_provider_builder(dir_.path().string()), clock);
  pool->insert_live("c1", handle);
  QueryTracker tracker(clock);
  tracker.set_pool(pool);

  auto run = std::async(std::launch::async, [&]() -> std::optional<AppError> {
    CancelToken token = tracker_register_query(tracker, "long", "q1", "c1", std::nullopt);
    std::optional<AppError> ended;
    try {
      pool_get_provider(*pool, "c1")
          ->lock()
          ->execute_read_tracked("q1",
                                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                 "WHERE x < 1000000000) SELECT MAX(x) FROM c",
                                 {});
    } catch (const AppError& error) {
      ended = error;
    }
    tracker_unregister_query(tracker, "q1", token);
    return ended;
  });

  // Until the query is registered the tracker does not know it; until the statement runs the
  // canceller has nothing to stop and the tracker only reports the request (partial execution
  // possible). The canceller's own answer for a running SQLite statement says nothing stays.
  const CancelReport stopped{CancelOutcome::Requested, false, false};
  CancelReport report;
  for (int attempt = 0; attempt < 500 && report != stopped; ++attempt) {
    std::this_thread::sleep_for(10ms);
    report = cancel_query(tracker, "q1");
  }
  EXPECT_EQ(report, stopped);
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);  // a hang guard, not a timing claim
  const std::optional<AppError> error = run.get();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), "QUERY_002");
  EXPECT_EQ(error->message(), "Query was cancelled");
  EXPECT_EQ(
      pool_get_provider(*pool, "c1")->lock()->execute_read("SELECT 'still here'", {}).rows.cell_json(0, 0),
      "still here");
}

}  // namespace
}  // namespace quillmere::testing
