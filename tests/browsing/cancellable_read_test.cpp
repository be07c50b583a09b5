/*
 * Runs reads through run_cancellable_read and checks two things together: what the caller gets,
 * and whether the tracker holds an entry for the query id, which must be there during the read and
 * gone after the call. In the cancel test a second thread cancels while a shared flag holds the
 * read open, and the test then waits for the read to report what its token said.
 */
#include "services/database/cancellable_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "providers/database/runtime/query_tracker.h"
#include "support/error/app_error.h"
#include "support/manual_clock.h"

namespace quillmere {
namespace {

bool registered(const QueryTracker& tracker, const QueryId& id) {
  return tracker.read([&](const QueryRegistry& registry) { return registry.count(id) > 0; });
}

TEST(CancellableRead, FinishedReadAnswersAndLeavesNoEntry) {
  QueryTracker tracker(std::make_shared<testing::ManualClock>());
  const Json value =
      run_cancellable_read(tracker, "q1", "c", "-- LIST DATABASES", [&](const CancelToken& cancelled) {
        EXPECT_FALSE(cancelled.fired());
        EXPECT_TRUE(registered(tracker, "q1"));
        return Json::array({"a"});
      });
  EXPECT_EQ(value, Json::array({"a"}));
  EXPECT_FALSE(registered(tracker, "q1"));
  // A read that throws must clear its entry too, and its AppError must reach the caller.
  EXPECT_THROW(run_cancellable_read(
                   tracker, "q2", "c", "x",
                   [](const CancelToken&) -> Json { throw AppError::from_kind(AppErrorKind::SCHEMA_009); }),
               AppError);
  EXPECT_FALSE(registered(tracker, "q2"));
}

TEST(CancellableRead, CancelAnswersAtOnceWhileTheReadStillRuns) {
  QueryTracker tracker(std::make_shared<testing::ManualClock>());
  // Captured by value, these pointers keep both flags alive for a read that may outlast the call
  // that started it.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    // Polls for up to 500 x 2 ms, about 1 s, so that the cancel normally meets a registered query.
    for (int i = 0; i < 500 && !registered(tracker, "q"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancel_query(tracker, "q");
  });
  try {
    run_cancellable_read(tracker, "q", "c", "-- LIST TABLES",
                         [release, saw_cancel](const CancelToken& cancelled) {
                           // release is set only after the try block, so a call that waited for
                           // its read would be held here for about 5 s.
                           for (int i = 0; i < 1000 && !*release; ++i)
                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                           *saw_cancel = cancelled.fired();
                           return Json("late");
                         });
    ADD_FAILURE() << "expected QUERY_002";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::QUERY_002));
    EXPECT_EQ(error.message(), "Query was cancelled");
  }
  *release = true;
  canceller.join();
  // The abandoned read learns of the cancel, so it can keep quiet.
  for (int i = 0; i < 500 && !*saw_cancel; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(*saw_cancel);
  EXPECT_FALSE(registered(tracker, "q"));
}

}  // namespace
}  // namespace quillmere
