/*
 * Checks how run_tracked settles the outcome when a cancel and the run's own result meet. Each run
 * registers with a QueryTracker, is cancelled from inside its own body where the case asks for it,
 * and then returns or throws. The tests compare the error code that reaches the caller, whether
 * the after-cancel callback ran, and whether the tracker is empty afterwards.
 */
#include "services/database/execute/tracked_run.h"

#include <gtest/gtest.h>

#include "providers/database/runtime/query_tracker.h"
#include "support/manual_clock.h"

namespace quillmere::testing {
namespace {

// Each case: whether a cancel reaches the run while it goes, and whether the run then fails.
struct TrackedCase {
  const char* name;
  bool cancelled;
  bool fails;
  std::optional<std::string> answered_code;  // none: the run's own outcome stands
};

class TrackedRunTest : public ::testing::TestWithParam<TrackedCase> {
 protected:
  std::size_t registered() const {
    return tracker_.read([](const QueryRegistry& registry) { return registry.size(); });
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  QueryTracker tracker_{clock_};
};

TEST_P(TrackedRunTest, TheAnswerSaysWhatTheRunDid) {
  const TrackedCase& c = GetParam();
  bool after_cancel_called = false;
  bool done_token_given = false;
  std::optional<std::string> code;
  try {
    run_tracked(
        tracker_, {"SELECT 1", "q1", "c1", "s1"},
        [&](const CancelToken& cancelled) {
          // The lambda returns by value, so the entry is copied out and can be inspected after the
          // read has ended.
          const auto listed = tracker_.read([](const QueryRegistry& registry) { return registry.at("q1"); });
          EXPECT_EQ(listed.sql, "SELECT 1");
          EXPECT_EQ(listed.session_id, "s1");
          // Cancelling from within the run guarantees that the query is still registered, and the
          // token must have fired by the time the call returns.
          if (c.cancelled) tracker_collect_matching_entries(tracker_, {{"q1", "c1"}});
          EXPECT_EQ(cancelled.fired(), c.cancelled);
          if (c.fails) throw AppError(AppErrorKind::QUERY_001, "Query execution failed: server went away");
        },
        [&](std::optional<CancelToken> done) {
          // The callback is expected just in the cancelled cases, and then with a token in hand.
          after_cancel_called = true;
          done_token_given = done.has_value();
        });
  } catch (const AppError& error) {
    // Stays empty when nothing is thrown, which is how a completed run is told from a failed one.
    code = error.code();
  }
  EXPECT_EQ(code, c.answered_code);
  EXPECT_EQ(after_cancel_called, c.cancelled);
  EXPECT_EQ(done_token_given, c.cancelled);
  EXPECT_EQ(registered(), 0U);  // the id leaves the tracker in every outcome
}

// A cancel does not undo a finished run, so the late cancel gives no code. A run that throws
// QUERY_001 after its cancel answers QUERY_002, while the same throw without a cancel keeps
// QUERY_001.
INSTANTIATE_TEST_SUITE_P(Outcomes, TrackedRunTest,
                         ::testing::Values(TrackedCase{"Completed", false, false, std::nullopt},
                                           TrackedCase{"CompletedAfterALateCancel", true, false,
                                                       std::nullopt},
                                           TrackedCase{"FailedAfterItsCancel", true, true, "QUERY_002"},
                                           TrackedCase{"FailedOnItsOwn", false, true, "QUERY_001"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine's own cancel answer reaches the caller with its text and context; only another
// failure after a cancel becomes the plain cancel.
TEST(TrackedRun, AnEnginesCancelAnswerKeepsItsTextAndContext) {
  auto clock = std::make_shared<ManualClock>();
  QueryTracker tracker{clock};
  try {
    run_tracked(tracker, {"UPDATE t SET a = 1", "q2", "c1", std::nullopt}, [&](const CancelToken&) {
      tracker_collect_matching_entries(tracker, {{"q2", "c1"}});
      throw AppError(AppErrorKind::QUERY_002, "Query cancelled; the cancel was not confirmed")
          .with_detail("partial_execution_possible", "1");
    });
    // Without this, a run that returned normally would pass with nothing checked.
    FAIL() << "no failure";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code() + " " + e.message(), "QUERY_002 Query cancelled; the cancel was not confirmed");
    EXPECT_EQ(e.detail("partial_execution_possible"), "1");
  }
}

}  // namespace
}  // namespace quillmere::testing
