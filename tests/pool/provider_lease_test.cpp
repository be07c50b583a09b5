#include "providers/database/runtime/provider_lease.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "pool/pool_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class ProviderLeaseTest : public testing::PoolTest {
 protected:
  ProviderLeaseTest() { connect("c1"); }

  ProviderHandle handle() { return pool_get_provider(*pool_, "c1"); }

  // A user's call holding the provider, as a long statement does, until the returned promise is
  // kept.
  std::future<void> hold_as_user(std::promise<void>& release) {
    std::promise<void> held;
    std::future<void> taken = held.get_future();
    std::future<void> done =
        std::async(std::launch::async, [this, &release, held = std::move(held)]() mutable {
          ProviderLease lease = lease_provider(handle(), {CallClass::UserStatement});
          held.set_value();
          release.get_future().wait();
        });
    taken.wait();
    return done;
  }
};

// The provider a statement holds is not waited for: the read runs at once on a clone.
TEST_F(ProviderLeaseTest, ACoreReadBesideAHeldProviderRunsOnAClone) {
  script_->offers_clone = true;
  std::promise<void> release;
  std::future<void> holder = hold_as_user(release);
  const auto asked = SteadyClock::now();
  ProviderLease read = lease_provider(handle(), {CallClass::CoreRead, nullptr, SteadyClock::now() + 30s});
  EXPECT_LT(SteadyClock::now() - asked, 5s);
  EXPECT_EQ(read.held(), nullptr);
  EXPECT_FALSE(read.pinned());
  release.set_value();
  holder.get();
}

// Without clones the read waits for the provider only until its deadline, then names the busy
// connection; a cancelled waiter answers at once.
TEST_F(ProviderLeaseTest, WithoutACloneTheWaitEndsAtTheDeadlineOrTheCancel) {
  std::promise<void> release;
  std::future<void> holder = hold_as_user(release);
  auto asked = SteadyClock::now();
  testing::expect_app_error(
      [&] {
        lease_provider(handle(), {CallClass::CoreRead, nullptr, SteadyClock::now() + 300ms});
      },
      AppErrorKind::CONN_001,
      "Failed to acquire connection: the connection is busy with another statement; try again once it "
      "has ended, or cancel it");
  EXPECT_LT(SteadyClock::now() - asked, 10s);

  const CancelToken cancelled;
  auto waiting = std::async(std::launch::async, [&] {
    testing::expect_app_error(
        [&] {
          lease_provider(handle(), {CallClass::UserWrite, &cancelled});
        },
        AppErrorKind::QUERY_002, "Query was cancelled");
  });
  std::this_thread::sleep_for(100ms);
  asked = SteadyClock::now();
  cancelled.fire();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  waiting.get();
  EXPECT_LT(SteadyClock::now() - asked, 5s);
  release.set_value();
  holder.get();
}

// A free provider with a transaction open answers the read itself, so that the read sees the
// transaction's own changes.
TEST_F(ProviderLeaseTest, AFreeProviderInATransactionIsPinned) {
  script_->offers_clone = true;
  script_->in_transaction = true;
  ProviderLease read = lease_provider(handle(), {CallClass::CoreRead});
  EXPECT_NE(read.held(), nullptr);
  EXPECT_TRUE(read.pinned());
}

}  // namespace
}  // namespace quillmere
