/*
 * Exercises the connection pool against a scripted provider that counts its connects, pings and
 * disconnects. Most tests establish a connection, then mark it failed or close it, so that the
 * next `pool_get_provider` has to rebuild it. They then compare three views of the outcome: the
 * calls the provider saw, the runtime record of the connection and the events sent to the emitter.
 * The call counts accumulate within a test, so an expected number includes the initial connect.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pool_fixture.h"
#include "providers/database/runtime/pool_close.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(PoolTest, TwoConcurrentFirstUsesBuildAndConnectOneProvider) {
  pool_->store_entry("c1", entry());
  script_->connect_delay = 100ms;  // both callers are inside pool_get_provider at once
  ProviderHandle first, second;
  std::thread a([&] { first = pool_get_provider(*pool_, "c1"); });
  std::thread b([&] { second = pool_get_provider(*pool_, "c1"); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(count_calls("connect postgres://u:p@127.0.0.1:5432/db"), 1);
  // A second provider built and thrown away would pass the handle comparison if it were still
  // alive only here, so the number of live ones is checked as well.
  EXPECT_EQ(script_->live_providers, 1);
  EXPECT_EQ(record("c1").state, ConnectionState::Connected);
}

TEST_F(PoolTest, ConcurrentUsesOfAFailedConnectionRunOneRebuild) {
  connect("c1");
  pool_set_state(*pool_, "c1", ConnectionState::Error, StatusOrigin::System);
  // The old provider is not pinged (its record says it failed); the rebuilt one answers.
  script_->connect_delay = 100ms;
  ProviderHandle first, second;
  std::thread a([&] { first = pool_get_provider(*pool_, "c1"); });
  std::thread b([&] { second = pool_get_provider(*pool_, "c1"); });
  a.join();
  b.join();
  // A caller that looks while the record says reconnecting takes the installed provider as it is.
  EXPECT_TRUE(first && second);
  // One connect from the setup and one from the rebuild; a third would mean that both threads
  // rebuilt.
  EXPECT_EQ(count_calls("connect postgres://u:p@127.0.0.1:5432/db"), 2);
  EXPECT_EQ(record("c1").state, ConnectionState::Connected);
  // If one thread received the old provider, its handle keeps that provider alive beside the new
  // one, so two are live; otherwise one is.
  EXPECT_EQ(script_->live_providers, 1 + (first != second));
}

// The provider a failure was recorded for is not pinged before the rebuild: on a stalled server
// that ping alone would take the whole limit. One whose record says connected still is.
TEST_F(PoolTest, ARebuildPingsOnlyAnInstalledProviderNotRecordedAsFailed) {
  for (const ConnectionState state : {ConnectionState::Error, ConnectionState::Reconnecting}) {
    SCOPED_TRACE(static_cast<int>(state));
    connect("c1");
    // Compared as a difference, since the counter keeps running over both rounds of the loop.
    const auto before = count_calls("ping");
    pool_set_state(*pool_, "c1", state, StatusOrigin::System);
    EXPECT_TRUE(get_or_create_provider(*pool_, "c1"));
    EXPECT_EQ(count_calls("ping"), before);
    EXPECT_EQ(record("c1").state, ConnectionState::Connected);
    // Closing makes the next round start from a fresh connection instead of the provider just
    // rebuilt.
    pool_close(*pool_, "c1");
  }
  // The opposite case: a record that says connected costs one ping, and its success avoids a new
  // connect.
  connect("c1");
  const auto connects = count_calls("connect postgres://u:p@127.0.0.1:5432/db");
  const auto pings = count_calls("ping");
  EXPECT_TRUE(get_or_create_provider(*pool_, "c1"));
  EXPECT_EQ(count_calls("ping"), pings + 1);
  EXPECT_EQ(count_calls("connect postgres://u:p@127.0.0.1:5432/db"), connects);
}

TEST_F(PoolTest, RebuildSwitchesToTheOverrideAndCloseClearsIt) {
  connect("c1");
  pool_->set_database_override("c1", "sales");
  pool_close(*pool_, "c1");
  EXPECT_FALSE(pool_->stored_entry("c1")->database_override);
  // Set again after the close, because the close cleared the first one; the rebuild must pick up
  // this value.
  pool_->set_database_override("c1", "sales");
  EXPECT_EQ(pool_get_provider(*pool_, "c1")->lock()->current_database(), "sales");
}

TEST_F(PoolTest, ConnectPathRegistersAndReportsConnectedByTheUser) {
  connect("c1");
  auto info = record("c1");
  EXPECT_EQ(info.state, ConnectionState::Connected);
  EXPECT_EQ(info.attempt_count, 1u);
  // The test clock supplies both sides of the comparison, so the lease must be exactly one hour.
  EXPECT_EQ(info.lease_expiry, clock_->now() + 1h);
  auto events = emitter_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["state"], "connecting");
  EXPECT_EQ(events[1]["state"], "connected");
  EXPECT_EQ(events[1]["origin"], "user");
  EXPECT_TRUE(pool_is_connected(*pool_, "c1"));
}

TEST_F(PoolTest, LookupInterfaceAnswersThePoolsProvider) {
  connect("c1");
  auto lookup = pool_provider_lookup(pool_);
  EXPECT_EQ(lookup->get_provider("c1"), pool_get_provider(*pool_, "c1"));
  expect_app_error([&] { lookup->get_provider("nope"); }, AppErrorKind::CONN_002, "Connection not found");
}

// A lookup of an unknown id must not create a runtime record as a side effect.
TEST_F(PoolTest, UnknownConnectionIsNotFoundAndLeavesNoState) {
  expect_app_error([&] { pool_get_provider(*pool_, "nope"); }, AppErrorKind::CONN_002,
                   "Connection not found");
  EXPECT_FALSE(pool_is_connected(*pool_, "nope"));
  EXPECT_FALSE(pool_runtime_state_get(*pool_, "nope"));
}

TEST_F(PoolTest, FailedRebuildAfterFindingTheEntryReportsTheCause) {
  connect("c1");
  pool_set_state(*pool_, "c1", ConnectionState::Error, StatusOrigin::System);
  script_->ping_default = false;
  script_->connect_error = AppError(AppErrorKind::CONN_012, "password authentication failed");
  // The caller and the record get different texts: the error thrown wraps the cause as a failed
  // reconnection, while the record keeps the provider creation failure together with its code.
  auto error = expect_app_error([&] { pool_get_provider(*pool_, "c1"); }, AppErrorKind::CONN_010,
                                "Reconnection attempt failed: password authentication failed");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail("cause"), "CONN_012");
  auto info = record("c1");
  EXPECT_EQ(info.state, ConnectionState::Error);
  EXPECT_EQ(info.error_message, "Failed to create provider: [CONN_012] password authentication failed");
  // The successful first connect counts as attempt one and the failed rebuild as attempt two.
  EXPECT_EQ(info.attempt_count, 2u);
  auto events = emitter_->events();
  EXPECT_EQ(events[events.size() - 2]["state"], "reconnecting");
  EXPECT_EQ(events.back()["errorMessage"], info.error_message.value());
}

// The two entry points report a missing configuration differently: `pool_get_provider` throws,
// while `get_or_create_provider` returns an empty handle and leaves the reason in the record.
TEST_F(PoolTest, VanishedStoredEntryDuringRebuildIsNotFound) {
  connect("c1");
  pool_set_state(*pool_, "c1", ConnectionState::Error, StatusOrigin::System);
  script_->ping_default = false;
  pool_->forget_stored("c1");
  // Without a stored entry the lookup does not even try a rebuild.
  expect_app_error([&] { pool_get_provider(*pool_, "c1"); }, AppErrorKind::CONN_002, "Connection not found");
  EXPECT_FALSE(get_or_create_provider(*pool_, "c1"));
  EXPECT_EQ(record("c1").error_message, "No stored connection configuration");
}

TEST_F(PoolTest, ClosedConnectionIsRebuiltOnNextUse) {
  connect("c1");
  auto before = pool_get_provider(*pool_, "c1");
  pool_close(*pool_, "c1");
  EXPECT_EQ(record("c1").state, ConnectionState::Disconnected);
  EXPECT_EQ(count_calls("disconnect"), 1);
  // This handle would keep the closed provider alive, and the live count at the end would be 2.
  before.reset();
  auto after = pool_get_provider(*pool_, "c1");
  EXPECT_EQ(record("c1").state, ConnectionState::Connected);
  EXPECT_EQ(count_calls("connect postgres://u:p@127.0.0.1:5432/db"), 2);
  EXPECT_EQ(script_->live_providers, 1);
}

TEST_F(PoolTest, ClosingWithoutLiveEntryDropsGuardAndLeaseWithoutStateChange) {
  std::vector<std::string> dropped;
  pool_->set_connection_dropped([&](const std::string& id) { dropped.push_back(id); });
  // A lease without any connect gives the pool something to release although no provider exists.
  pool_->lease("c1", "s1");
  pool_close(*pool_, "c1");
  EXPECT_FALSE(pool_->lease_holder("c1"));
  EXPECT_EQ(dropped, std::vector<std::string>{"c1"});
  // Closing something that never connected must not invent a disconnected state or send an event
  // for it.
  EXPECT_FALSE(pool_runtime_state_get(*pool_, "c1"));
  EXPECT_TRUE(emitter_->events().empty());
}

TEST_F(PoolTest, CloseAllDisconnectsEveryLiveProvider) {
  connect("c1");
  connect("c2");
  pool_close_all(*pool_);
  EXPECT_EQ(count_calls("disconnect"), 2);
  EXPECT_TRUE(pool_->live_entries().empty());
  EXPECT_EQ(script_->live_providers, 0);
}

// Reports a fixed answer, so a test decides whether the tunnel counts as dead or alive.
class FakeTunnelGuard : public TunnelGuard {
 public:
  explicit FakeTunnelGuard(bool finished) : finished_(finished) {}
  bool finished() const override { return finished_; }

 private:
  bool finished_;
};

// Stands for both kinds of endpoint. By default it returns a new local address with a live guard;
// with `renew` set it returns a new token and no guard. The counter shows how often the pool
// asked.
class FakeReopener : public TunnelReopener {
 public:
  ReopenedTunnel reopen() override {
    ++reopened;
    // The counter has already been raised, so the first renewal yields "token1", distinct from the
    // "token0" that the test stores.
    if (renew) return {"postgres://u:token" + std::to_string(reopened) + "@db:5432/db", nullptr};
    return {"postgres://u:p@127.0.0.1:40001/db", std::make_shared<FakeTunnelGuard>(false)};
  }
  bool renew_on_rebuild() const override { return renew; }
  int reopened = 0;
  bool renew = false;  // an IAM endpoint: a new token on every rebuild, no tunnel
};

TEST_F(PoolTest, FinishedTunnelIsReopenedAndTheAddressRewrittenBeforeTheRebuild) {
  auto reopener = std::make_shared<FakeReopener>();
  auto stored = entry("postgres://u:p@127.0.0.1:40000/db");
  stored.tunnel_reopener = reopener;
  pool_build_entry(*pool_, "c1", stored, std::make_shared<FakeTunnelGuard>(true));
  pool_close(*pool_, "c1");  // drops the guard: the next rebuild reopens
  pool_get_provider(*pool_, "c1");
  EXPECT_EQ(reopener->reopened, 1);
  // The new address must be stored, not just used once, or later rebuilds would go to the closed
  // port.
  EXPECT_EQ(pool_->stored_entry("c1")->connection_string, "postgres://u:p@127.0.0.1:40001/db");
  EXPECT_EQ(count_calls("connect postgres://u:p@127.0.0.1:40001/db"), 1);
  // A live tunnel is kept as it is.
  pool_set_state(*pool_, "c1", ConnectionState::Error, StatusOrigin::System);
  script_->ping_default = false;
  // The reopener supplied a live guard, so this rebuild reuses the tunnel and the count stays at
  // 1.
  pool_get_provider(*pool_, "c1");
  EXPECT_EQ(reopener->reopened, 1);
}

TEST_F(PoolTest, EveryRebuildOfAnIamEndpointGetsANewTokenAndDropsAnOldGuard) {
  auto reopener = std::make_shared<FakeReopener>();
  reopener->renew = true;
  auto stored = entry("postgres://u:token0@db:5432/db");
  stored.tunnel_reopener = reopener;
  // The guard is not finished, so only the request to renew can cause the reopening in the loop.
  pool_build_entry(*pool_, "c1", stored, std::make_shared<FakeTunnelGuard>(false));
  for (int round = 1; round <= 2; ++round) {
    pool_set_state(*pool_, "c1", ConnectionState::Error, StatusOrigin::System);
    script_->ping_default = false;
    pool_get_provider(*pool_, "c1");
    EXPECT_EQ(reopener->reopened, round);
    // Each token is used for exactly one connect, which shows that no rebuild fell back on an
    // older one.
    EXPECT_EQ(count_calls("connect postgres://u:token" + std::to_string(round) + "@db:5432/db"), 1);
    EXPECT_FALSE(pool_->tunnel_guard("c1"));
  }
}

// The version moves from 1 to 2 to 3 over the last three calls: repeating a state leaves it alone,
// but a second error counts as a change although the state stays the same.
TEST_F(PoolTest, SameStateEmitsWithUnchangedVersionAndErrorsMoveIt) {
  pool_set_state(*pool_, "c1", ConnectionState::Connected, StatusOrigin::System);
  pool_set_state(*pool_, "c1", ConnectionState::Connected, StatusOrigin::Api);
  pool_set_error(*pool_, "c1", "one");
  pool_set_error(*pool_, "c1", "two");
  auto events = emitter_->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["stateVersion"], 1);
  EXPECT_EQ(events[1]["stateVersion"], 1);
  EXPECT_EQ(events[1]["origin"], "api");
  EXPECT_FALSE(events[1].contains("leaseExpiry"));
  EXPECT_EQ(events[2]["stateVersion"], 2);
  EXPECT_EQ(events[3]["stateVersion"], 3);
  EXPECT_EQ(events[3]["errorMessage"], "two");
}

TEST_F(PoolTest, MarkConnectedAfterRecoveryResetsRetryDataAndRenewsTheLease) {
  pool_set_error(*pool_, "c1", "lost");
  // Plants leftovers of earlier retries directly in the record, so the test can see them cleared.
  pool_->update_runtime("c1", [&](ConnectionRuntimeInfo* info) {
    info->retry_count = 2;
    info->consecutive_failures = 3;
    info->next_retry_at = clock_->now();
  });
  pool_mark_connected(*pool_, "c1");
  auto info = record("c1");
  EXPECT_EQ(info.retry_count, 0u);
  EXPECT_EQ(info.consecutive_failures, 0u);
  EXPECT_FALSE(info.next_retry_at);
  EXPECT_EQ(info.lease_expiry, clock_->now() + 1h);
  EXPECT_EQ(emitter_->last()["state"], "connected");
  // The old error text must not travel along with the connected event.
  EXPECT_FALSE(emitter_->last().contains("errorMessage"));
}

TEST_F(PoolTest, MarkConnectedWithoutRecordCreatesOneAtVersionOne) {
  pool_mark_connected(*pool_, "c1");
  auto info = record("c1");
  EXPECT_EQ(info.state, ConnectionState::Connected);
  EXPECT_EQ(info.state_version, 1u);
  // With no earlier record there is no lease to renew, unlike the recovery above, where an
  // existing record receives one.
  EXPECT_FALSE(info.lease_expiry);
}

TEST_F(PoolTest, EventsAreDroppedBeforeTheEmitterIsSet) {
  // A separate pool that never gets an emitter; the one from the fixture must stay silent while
  // the state is still recorded.
  ConnectionPool bare(factory_provider_builder("/nonexistent", registry_), clock_);
  pool_set_error(bare, "c1", "lost");
  EXPECT_EQ(pool_runtime_state_get(bare, "c1")->state, ConnectionState::Error);
  EXPECT_TRUE(emitter_->events().empty());
}

}  // namespace
}  // namespace quillmere::testing
