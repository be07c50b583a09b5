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
      "Failed to acquire connection: connection 'c1' is busy with another statement; try again once it "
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

// On a read-only connection the gate refuses a write the user asked for at once, even while a
// statement holds the provider, and lets a statement run only when the engine reads it as a read;
// the catalogue row read-only since the connect counts as well.
TEST_F(ProviderLeaseTest, AReadOnlyConnectionIsRefusedAtTheGate) {
  StoredConnectionEntry stored = entry();
  stored.config.read_only = true;
  pool_build_entry(*pool_, "ro", std::move(stored), nullptr);
  const ProviderHandle reader = pool_get_provider(*pool_, "ro");
  std::promise<void> release;
  std::future<void> holder = std::async(std::launch::async, [&] {
    ProviderLease lease = lease_provider(reader, {CallClass::UserStatement});
    release.get_future().wait();
  });
  const std::string refused = "Connection 'ro' is in read-only mode. DDL queries are not allowed.";
  const auto asked = SteadyClock::now();
  testing::expect_app_error(
      [&] {
        lease_provider(reader,
                       LeaseTerms{CallClass::UserWrite, nullptr, std::nullopt, false, StatementKind::Ddl});
      },
      AppErrorKind::QUERY_010, refused);
  testing::expect_app_error(
      [&] {
        lease_connection(*pool_, "ro",
                         LeaseTerms{CallClass::UserWrite, nullptr, std::nullopt, false, StatementKind::Ddl});
      },
      AppErrorKind::QUERY_010, refused);
  EXPECT_LT(SteadyClock::now() - asked, 10s);
  release.set_value();
  holder.get();

  const std::string write = "DELETE FROM t";
  const std::string read = "SELECT 1";
  testing::expect_app_error(
      [&] {
        lease_provider(reader,
                       LeaseTerms{CallClass::UserStatement, nullptr, std::nullopt, false, {}, &write});
      },
      AppErrorKind::QUERY_010, "Connection 'ro' is in read-only mode. Write queries are not allowed.");
  EXPECT_NO_THROW(
      lease_provider(reader, LeaseTerms{CallClass::UserStatement, nullptr, std::nullopt, false, {}, &read}));
  EXPECT_NO_THROW(lease_provider(
      handle(), LeaseTerms{CallClass::UserStatement, nullptr, std::nullopt, false, {}, &write}));

  pool_->set_access_lookup([](const std::string& id) -> std::optional<ConnectionFacts> {
    if (id != "c1") return std::nullopt;
    return ConnectionFacts{"Reports", true};
  });
  testing::expect_app_error([&] { lease_provider(handle(), {CallClass::UserWrite}); },
                            AppErrorKind::QUERY_010,
                            "Connection 'Reports' is in read-only mode. Write queries are not allowed.");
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
