/*
 * Drives the pool heartbeat one cycle at a time and checks what the pings do to a connection's
 * record. A cycle picks connected and error entries and pings their providers. The third failure
 * in a row moves a connected one to reconnecting with a back-off, or tears it down when the
 * retries are used up or auto-reconnect is off. Scheduled reconnects run when the manual clock is
 * advanced, whereas the ping limit passes in real time.
 */
#include "providers/database/runtime/pool_heartbeat.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "pool_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

class HeartbeatTest : public PoolTest {
 protected:
  // The pool takes its options at construction, so derived fixtures have to hand theirs down
  // through here.
  explicit HeartbeatTest(PoolOptions options = {}) : PoolTest(options) {}

  void cycles(int count) {
    for (int i = 0; i < count; ++i) pool_heartbeat_cycle(pool_, stalled_);
  }

  // Handed to each cycle of a test, so that a ping still running from one cycle can be known to
  // the next.
  StalledPings stalled_;
};

TEST_F(HeartbeatTest, NoLiveConnectionsMeansAnEmptyCycle) {
  EXPECT_TRUE(heartbeat_select_entries(*pool_).empty());
  cycles(1);
  EXPECT_TRUE(script_->calls_snapshot().empty());
}

TEST_F(HeartbeatTest, OnlyConnectedAndErrorConnectionsArePinged) {
  const std::vector<std::pair<ConnectionState, bool>> cases = {
      {ConnectionState::Idle, false},     {ConnectionState::Connecting, false},
      {ConnectionState::Connected, true}, {ConnectionState::Reconnecting, false},
      {ConnectionState::Error, true},     {ConnectionState::Disconnected, false},
  };
  for (const auto& [state, pinged] : cases) {
    // Rebuilding c1 for each case makes sure an entry exists, so that the state set next is the
    // only thing deciding the selection.
    connect("c1");
    pool_set_state(*pool_, "c1", state, StatusOrigin::System);
    EXPECT_EQ(heartbeat_select_entries(*pool_).size(), pinged ? 1u : 0u) << connection_state_name(state);
  }
}

TEST_F(HeartbeatTest, TwoFailuresThenASuccessCountOnlyAndSendNothing) {
  connect("c1");
  const auto sent = emitter_->events().size();
  // Results are taken in order. An answer of false and a thrown error count alike, and the final
  // success sets the count back to zero.
  script_->ping_results = {false, AppError(AppErrorKind::CONN_011, "gone"), true};
  cycles(2);
  EXPECT_EQ(record("c1").consecutive_failures, 2u);
  cycles(1);
  auto info = record("c1");
  EXPECT_EQ(info.state, ConnectionState::Connected);
  EXPECT_EQ(info.consecutive_failures, 0u);
  EXPECT_EQ(info.last_ping, clock_->now());
  // The state stayed connected throughout, and a changed failure count alone is not reported.
  EXPECT_EQ(emitter_->events().size(), sent);
}

TEST_F(HeartbeatTest, FailedPingsWalkTheRetryCountsWithBackOffsThenTearDown) {
  connect("c1");
  script_->ping_default = false;
  // The delay doubles with each retry, 1000 ms times 2 to the power of the retry count: retry 0
  // waits 1 s, retry 4 waits 16 s.
  const std::vector<std::chrono::milliseconds> backoffs = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms};
  for (std::size_t retry = 0; retry < backoffs.size(); ++retry) {
    // Back in service through the connect path, which keeps the retry count.
    pool_set_state(*pool_, "c1", ConnectionState::Connected, StatusOrigin::User);
    // The first two failures only count; the third, in the cycle after these, changes the state.
    cycles(2);
    EXPECT_EQ(record("c1").state, ConnectionState::Connected);
    cycles(1);
    auto info = record("c1");
    EXPECT_EQ(info.state, ConnectionState::Reconnecting);
    EXPECT_EQ(info.retry_count, retry + 1);
    EXPECT_EQ(info.next_retry_at, clock_->now() + backoffs[retry]);
    EXPECT_EQ(info.error_message, "Ping returned false");
    // The clock is never advanced in this test, so no scheduled reconnect runs; the last pending
    // delay is the one just added.
    EXPECT_EQ(clock_->pending_delays().back(), backoffs[retry]);
    // The reconnecting state is reported like every other change.
    EXPECT_EQ(emitter_->last()["state"], "reconnecting");
    EXPECT_EQ(emitter_->last()["stateVersion"], info.state_version);
    // Starts the next round from zero failures, so that again exactly its third cycle tips the
    // state.
    pool_->update_runtime("c1", [](ConnectionRuntimeInfo* record) { record->consecutive_failures = 0; });
  }
  pool_set_state(*pool_, "c1", ConnectionState::Connected, StatusOrigin::User);
  // All five retries are spent, so this third failure removes the stored entry and disconnects the
  // provider instead of scheduling a sixth back-off.
  cycles(3);
  EXPECT_EQ(record("c1").state, ConnectionState::Disconnected);
  EXPECT_EQ(emitter_->last()["state"], "disconnected");
  EXPECT_FALSE(pool_->has_stored("c1"));
  EXPECT_EQ(count_calls("disconnect"), 1);
  expect_app_error([&] { pool_get_provider(*pool_, "c1"); }, AppErrorKind::CONN_002, "Connection not found");
}

TEST_F(HeartbeatTest, ScheduledReconnectRunsAtItsTimeAndASuccessResetsTheCount) {
  connect("c1");
  script_->ping_default = false;
  cycles(3);
  // The first back-off is 1000 ms: at 999 ms nothing may have happened yet, and the 1 ms step
  // below makes it due.
  clock_->advance(999ms);
  EXPECT_EQ(record("c1").state, ConnectionState::Reconnecting);
  // The queued false is used before the default, so the check of the installed provider fails and
  // forces a rebuild; the new provider's ping then gets the default true.
  script_->ping_default = true;     // the rebuilt provider answers
  script_->ping_results = {false};  // the installed one still does not
  clock_->advance(1ms);
  auto info = record("c1");
  EXPECT_EQ(info.state, ConnectionState::Connected);
  EXPECT_EQ(info.retry_count, 0u);
  EXPECT_FALSE(info.next_retry_at);
  // One connect comes from the setup and one from the reconnect, which shows that the provider was
  // really rebuilt.
  EXPECT_EQ(count_calls("connect postgres://u:p@127.0.0.1:5432/db"), 2);
}

TEST_F(HeartbeatTest, FailedReconnectStaysInErrorWithoutFurtherAttempts) {
  connect("c1");
  script_->ping_default = false;
  cycles(3);
  script_->connect_error = AppError(AppErrorKind::CONN_004, "refused");
  clock_->advance(1s);
  EXPECT_EQ(record("c1").state, ConnectionState::Error);
  EXPECT_EQ(record("c1").error_message, "Failed to create provider: [CONN_004] refused");
  cycles(3);  // pings of a connection in error only wait for its next use
  EXPECT_TRUE(clock_->pending_delays().empty());
  EXPECT_EQ(record("c1").state, ConnectionState::Error);
}

TEST_F(HeartbeatTest, ConnectionInErrorThatAnswersReturnsToConnected) {
  connect("c1");
  pool_set_error(*pool_, "c1", "lost");
  // One answered ping is enough to leave the error state, with no reconnect and no series of
  // successes.
  cycles(1);
  EXPECT_EQ(record("c1").state, ConnectionState::Connected);
  EXPECT_EQ(emitter_->last()["state"], "connected");
  EXPECT_EQ(emitter_->last()["origin"], "system");
}

TEST_F(HeartbeatTest, ProviderBusyWithALongQueryIsSkippedAndDoesNotDelayTheOthers) {
  connect("busy");
  connect("idle");
  // A 60-second statement holds the provider lock on its own thread until released.
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false, release = false;
  // The handle is fetched before the thread starts, but the lock is taken on the thread, so the
  // test must wait for the locked flag before it pings.
  std::thread statement([&, handle = pool_get_provider(*pool_, "busy")] {
    auto provider = handle->lock();
    std::unique_lock lock(mutex);
    locked = true;
    changed.notify_all();
    // Waiting gives up the local mutex but keeps the provider lock. The predicate guards against
    // spurious wake-ups, and the 60 s bound keeps a failed test from hanging forever.
    changed.wait_for(lock, 60s, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return locked; });
  }
  script_->ping_default = false;
  cycles(3);  // returns while the statement still runs
  EXPECT_EQ(record("busy").state, ConnectionState::Connected);
  // A skipped ping is no failure: a long statement must not push its connection towards
  // reconnecting.
  EXPECT_EQ(record("busy").consecutive_failures, 0u);
  EXPECT_EQ(record("idle").state, ConnectionState::Reconnecting);
  // Three cycles gave three pings, all of them for the idle connection.
  EXPECT_EQ(count_calls("ping"), 3);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // The thread refers to locals of this test, so it has to end before they go out of scope.
  statement.join();
}

class ShortPingLimitTest : public HeartbeatTest {
 protected:
  static PoolOptions options() {
    PoolOptions options;
    options.ping_limit = 50ms;
    return options;
  }
  // The options function is static, so it can be called here before the base is constructed.
  ShortPingLimitTest() : HeartbeatTest(options()) {}
};

TEST_F(ShortPingLimitTest, PingStuckPastTheLimitKeepsCountingAsTimeOuts) {
  connect("c1");
  script_->ping_delay = 500ms;
  cycles(3);  // the first ping is still running during the next two cycles
  // Three failures from one call: while the first ping is unanswered, the later cycles count a
  // time-out without sending another.
  EXPECT_EQ(count_calls("ping"), 1);
  EXPECT_EQ(record("c1").state, ConnectionState::Reconnecting);
  EXPECT_EQ(record("c1").error_message, "Ping timeout (50ms)");
}

TEST_F(ShortPingLimitTest, EveryPingOfACycleGetsTheSameLimit) {
  // Each ping takes five limits; waited for one after another, the later ones would be given the
  // time the earlier ones used and answer in time.
  constexpr int kConnections = 8;
  for (int i = 0; i < kConnections; ++i) connect("c" + std::to_string(i));
  script_->ping_delay = 250ms;
  cycles(1);
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(record("c" + std::to_string(i)).consecutive_failures, 1u) << i;
  }
}

TEST_F(HeartbeatTest, ManyConnectionsAreAllPingedInBoundedGroups) {
  constexpr int kConnections = 40;
  for (int i = 0; i < kConnections; ++i) connect("c" + std::to_string(i));
  script_->ping_default = false;
  cycles(1);
  // The exact total, with one failure on each record, shows that no connection is left out or
  // pinged twice between groups.
  EXPECT_EQ(count_calls("ping"), kConnections);
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(record("c" + std::to_string(i)).consecutive_failures, 1u) << i;
  }
}

TEST(PingTimeoutMessage, NamesTheLimit) {
  // A limit of whole seconds is printed in seconds; 50 ms stays in milliseconds, since in whole
  // seconds it would read 0s.
  EXPECT_EQ(ping_timeout_message(10000ms), "Ping timeout (10s)");
  EXPECT_EQ(ping_timeout_message(50ms), "Ping timeout (50ms)");
}

class NoAutoReconnectTest : public HeartbeatTest {
 protected:
  static PoolOptions options() {
    PoolOptions options;
    options.auto_reconnect = false;
    return options;
  }
  NoAutoReconnectTest() : HeartbeatTest(options()) {}
};

TEST_F(NoAutoReconnectTest, ThirdFailureTearsDownWithItsMessage) {
  connect("c1");
  script_->ping_default = false;
  cycles(3);
  auto info = record("c1");
  // There is no back-off here: the third failure goes straight to disconnected. The record
  // outlives the teardown and keeps the reason.
  EXPECT_EQ(info.state, ConnectionState::Disconnected);
  EXPECT_EQ(info.error_message, "Connection lost, auto-reconnect disabled");
  EXPECT_TRUE(clock_->pending_delays().empty());
}

}  // namespace
}  // namespace quillmere::testing
