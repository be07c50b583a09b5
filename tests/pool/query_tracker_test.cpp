/*
 * Checks how running queries are registered, cancelled and removed. Registering returns a token. A
 * cancel marks the entry, fires its tokens and asks the connection's canceller, whose answer
 * becomes the CancelReport. Ending a run hands the token back, because the id may by then belong
 * to a newer run. A cancel that comes before its registration is kept for a limited time and in
 * limited number, and both that time and the age of a query are measured on the manual clock.
 */
#include "providers/database/runtime/query_tracker.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "domain/database/cancel_report_json.h"
#include "pool_fixture.h"
#include "providers/database/runtime/query_auto_timeout.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

class TrackerTest : public PoolTest {
 protected:
  TrackerTest() {
    // A cancel reaches a provider only through this pool; a tracker without one can only report
    // the cancel as requested.
    tracker_->set_pool(pool_);
    script_->offers_canceller = true;
  }

  // A short cancel answer bound: a cancel whose run never ends here answers after it.
  void connect(const std::string& id) {
    // This hides the base fixture's connect, which is not virtual, so the tests of this fixture
    // get the short bound.
    StoredConnectionEntry stored = entry();
    stored.config.cancel_answer_bound = 200ms;
    pool_build_entry(*pool_, id, std::move(stored), nullptr);
  }

  // The query is tied to c1 whether or not the test connected it; without a connection a cancel
  // finds no provider and comes back unconfirmed.
  CancelToken track(const QueryId& id, std::optional<std::string> session = std::nullopt) {
    return tracker_register_query(*tracker_, "select 1", id, "c1", std::move(session));
  }

  bool cancelled(const QueryId& id) {
    return tracker_->read([&](const QueryRegistry& registry) { return registry.at(id).cancelled; });
  }

  bool registered(const QueryId& id) {
    return tracker_->read([&](const QueryRegistry& registry) { return registry.count(id) != 0; });
  }

  std::shared_ptr<QueryTracker> tracker_ = std::make_shared<QueryTracker>(clock_);
};

// The front end may send the cancel before the execute has registered: it is kept, and the
// registration comes cancelled, so the statement never starts.
TEST_F(TrackerTest, CancelOfAnIdNotRegisteredYetIsKeptForItsRegistration) {
  // The second field is false because nothing has started yet. For a registered query without a
  // clear answer from the provider it is true.
  EXPECT_EQ(cancel_query(*tracker_, "q-early"), (CancelReport{CancelOutcome::Requested, false, false}));
  CancelToken token = track("q-early");
  EXPECT_TRUE(token.fired());
  EXPECT_TRUE(cancelled("q-early"));
  // Used up: the next run of the id starts normally.
  tracker_unregister_query(*tracker_, "q-early", token);
  EXPECT_FALSE(track("q-early").fired());
}

TEST_F(TrackerTest, KeptCancelExpiresAndAnEndedIdIsNotTracked) {
  cancel_query(*tracker_, "q-late");
  // One second past the keeping time, the cancel no longer applies and the registration starts
  // normally.
  clock_->advance(EarlyCancels::kKeptFor + 1s);
  EXPECT_FALSE(track("q-late").fired());

  CancelToken done = track("q-done");
  tracker_unregister_query(*tracker_, "q-done", done);
  // An id that has run and ended is told apart from one never seen: its cancel answers NotTracked
  // instead of being kept for a later run.
  EXPECT_EQ(cancel_query(*tracker_, "q-done"), (CancelReport{CancelOutcome::NotTracked, false, false}));
  EXPECT_FALSE(track("q-done").fired());  // nothing was kept for it
}

TEST_F(TrackerTest, KeptCancelsAreBoundedInCount) {
  // The bound is inclusive, so this sends one cancel more than can be kept. The 1 ms steps give
  // each its own time, which makes q0 clearly the oldest.
  for (std::size_t i = 0; i <= EarlyCancels::kMaxKept; ++i) {
    cancel_query(*tracker_, "q" + std::to_string(i));
    clock_->advance(1ms);
  }
  EXPECT_FALSE(track("q0").fired());  // the oldest went
  EXPECT_TRUE(track("q" + std::to_string(EarlyCancels::kMaxKept)).fired());
}

// A provider without a canceller is never waited for: its lock is held by the running call.
TEST_F(TrackerTest, ProviderWithoutCancellerAnswersAtOnceWithoutItsLock) {
  script_->offers_canceller = false;
  connect("c1");
  CancelToken token = track("q1");
  ProviderHandle handle = pool_get_provider(*pool_, "c1");
  std::optional<ProviderLock> held(handle->lock());
  // Runs on its own thread because a cancel that did wait for the provider lock would otherwise
  // block this test, which holds it.
  auto cancelled = std::async(std::launch::async, [&] { return cancel_query(*tracker_, "q1"); });
  const bool answered = cancelled.wait_for(5s) == std::future_status::ready;
  held.reset();  // either way, so that a waiting cancel can end
  // Checked only after the lock is released: a future from std::async waits for its thread when
  // destroyed, so leaving early with the lock held could hang.
  ASSERT_TRUE(answered);
  EXPECT_EQ(cancelled.get(), (CancelReport{CancelOutcome::Unconfirmed, true, false}));
  EXPECT_TRUE(token.fired());
}

TEST_F(TrackerTest, ProviderAnswersAreMappedToTheReport) {
  connect("c1");
  struct Case {
    std::variant<CancelReport, AppError> provider;
    CancelReport expected;
  };
  // Confirmed and TooLate pass through unchanged. NotTracked from the provider becomes Requested,
  // since the tracker does know the query, and an error becomes Unconfirmed instead of reaching
  // the caller.
  const std::vector<Case> cases = {
      {CancelReport{CancelOutcome::Confirmed, false, true}, {CancelOutcome::Confirmed, false, true}},
      {CancelReport{CancelOutcome::TooLate, false, false}, {CancelOutcome::TooLate, false, false}},
      {CancelReport{CancelOutcome::NotTracked, false, false}, {CancelOutcome::Requested, true, false}},
      {AppError(AppErrorKind::QUERY_003, "no"), {CancelOutcome::Unconfirmed, true, false}},
  };
  for (const auto& c : cases) {
    // The cancel of the previous round marked the entry, so registering the id again puts a fresh
    // one in its place.
    track("q1");
    script_->cancel_results = {c.provider};
    EXPECT_EQ(cancel_query(*tracker_, "q1"), c.expected) << cancel_outcome_name(c.expected.outcome);
  }
}

TEST_F(TrackerTest, WithoutPoolTheCancelIsOnlyRequested) {
  QueryTracker lone(clock_);
  tracker_register_query(lone, "select 1", "q1", "c1", std::nullopt);
  EXPECT_EQ(cancel_query(lone, "q1"), (CancelReport{CancelOutcome::Requested, true, false}));
}

TEST_F(TrackerTest, ConnectionWithoutProviderIsUnconfirmed) {
  track("q1");  // "c1" is unknown to the pool
  EXPECT_EQ(cancel_query(*tracker_, "q1"), (CancelReport{CancelOutcome::Unconfirmed, true, false}));
}

TEST_F(TrackerTest, RunningQueryIsCancelledThroughTheCancellerWithoutTheProviderLock) {
  script_->offers_canceller = true;
  script_->block_statements = true;
  script_->cancel_results = {CancelReport{CancelOutcome::Confirmed, true, false}};
  connect("c1");
  std::optional<std::string> ended_with;
  std::thread run([&] {
    CancelToken token = track("q1");
    try {
      // The temporary lock lives until the end of this whole expression, so the provider stays
      // locked for as long as the statement runs.
      pool_get_provider(*pool_, "c1")->lock()->execute_read_tracked("q1", "select pg_sleep(60)", {});
    } catch (const AppError& error) {
      ended_with = error.code();
    }
    tracker_unregister_query(*tracker_, "q1", token);
  });
  // Without this wait the cancel could come before the registration and be kept as an early one,
  // never reaching the canceller.
  ASSERT_TRUE(script_->wait_until_running("q1", 5s));
  // The statement holds the provider lock for the whole cancel.
  EXPECT_EQ(cancel_query(*tracker_, "q1"), (CancelReport{CancelOutcome::Confirmed, true, false}));
  run.join();
  // Written on the other thread and read only after the join, so the variable needs no lock.
  EXPECT_EQ(ended_with, "QUERY_002");
  EXPECT_FALSE(registered("q1"));
}

TEST_F(TrackerTest, CancelFiresBothTokensAndASecondCancelAsksTheProviderAgain) {
  connect("c1");
  CancelToken token = track("q1");
  auto done = tracker_get_done_token(*tracker_, "q1");
  ASSERT_TRUE(done);
  cancel_query(*tracker_, "q1");
  EXPECT_TRUE(token.fired());
  EXPECT_TRUE(done->fired());
  EXPECT_TRUE(cancelled("q1"));
  script_->cancel_results = {CancelReport{CancelOutcome::TooLate, false, false}};
  // The first outcome is not remembered and replayed; each cancel asks the provider, hence two
  // recorded calls.
  EXPECT_EQ(cancel_query(*tracker_, "q1").outcome, CancelOutcome::TooLate);
  EXPECT_EQ(count_calls("cancel q1"), 2);
  EXPECT_TRUE(registered("q1"));  // only its own run removes it
}

TEST_F(TrackerTest, SecondRunOfALiveIdSharesTheEntryUntilBothEnded) {
  CancelToken first = track("q1");
  CancelToken second = track("q1");
  // Equal tokens mean that both runs share one entry. Each unregister ends one run, and the entry
  // goes with the second.
  EXPECT_EQ(first, second);
  tracker_unregister_query(*tracker_, "q1", first);
  EXPECT_TRUE(registered("q1"));
  tracker_unregister_query(*tracker_, "q1", second);
  EXPECT_FALSE(registered("q1"));
}

TEST_F(TrackerTest, RunOfACancelledEntryCannotRemoveItsFreshReplacement) {
  CancelToken old_run = track("q1");
  cancel_query(*tracker_, "q1");
  // A cancelled entry is replaced, not shared, or the new run would start with a token that has
  // already fired.
  CancelToken new_run = track("q1");
  EXPECT_FALSE(old_run == new_run);
  EXPECT_FALSE(cancelled("q1"));
  // The old token does not match the new entry, so the late end of the first run leaves the second
  // registered.
  tracker_unregister_query(*tracker_, "q1", old_run);
  EXPECT_TRUE(registered("q1"));
  tracker_unregister_query(*tracker_, "q1", new_run);
  EXPECT_FALSE(registered("q1"));
}

TEST_F(TrackerTest, SessionCancelTouchesOnlyRunningQueriesOfThatSession) {
  connect("c1");
  CancelToken mine = track("q-mine", "s1");
  // Cancelled but never unregistered, this query is still in the registry under s1, so the session
  // cancel has to skip it by its mark.
  track("q-done", "s1");
  cancel_query(*tracker_, "q-done");
  CancelToken other = track("q-other", "s2");
  CancelToken loose = track("q-loose");
  cancel_session_queries(*tracker_, "s1");
  EXPECT_TRUE(mine.fired());
  EXPECT_FALSE(other.fired());
  EXPECT_FALSE(loose.fired());
  EXPECT_EQ(count_calls("cancel q-mine"), 1);
  EXPECT_EQ(count_calls("cancel q-done"), 1);  // from its own cancel only
  EXPECT_TRUE(tracker_get_done_token(*tracker_, "q-mine")->fired());
}

TEST_F(TrackerTest, JobWithoutRunningQueryAnswersNull) {
  QueryIdSlot slot;
  EXPECT_EQ(cancel_report_to_json(tracker_cancel_by_id(*tracker_, slot)).dump(), "null");
  slot.set("q-gone");
  // The argument registers the id before the call ends it again. An id never seen would have its
  // cancel kept and answer Requested, not not_tracked.
  tracker_unregister_query(*tracker_, "q-gone", track("q-gone"));
  EXPECT_EQ(cancel_report_to_json(tracker_cancel_by_id(*tracker_, slot)).dump(),
            R"({"outcome":"not_tracked","partialExecutionPossible":false,"transactionRolledBack":false})");
}

TEST_F(TrackerTest, AutoTimeoutLeavesExactly300SecondsAndCancels301) {
  connect("c1");
  CancelToken older = track("q-301");
  clock_->advance(1s);
  CancelToken exact = track("q-300");
  // Now q-301 is 1 + 300 = 301 s old and q-300 exactly 300 s. Only an age above the limit counts,
  // so the pass below cancels one query and returns 1.
  clock_->advance(300s);
  EXPECT_EQ(query_auto_timeout_pass(*tracker_, 300s), 1u);
  EXPECT_TRUE(older.fired());
  EXPECT_TRUE(tracker_get_done_token(*tracker_, "q-301")->fired());
  EXPECT_FALSE(exact.fired());
  EXPECT_EQ(count_calls("cancel q-301"), 1);
  // Already marked: not picked again.
  EXPECT_EQ(query_auto_timeout_pass(*tracker_, 300s), 0u);
  EXPECT_EQ(count_calls("cancel q-301"), 1);
}

}  // namespace
}  // namespace quillmere::testing
