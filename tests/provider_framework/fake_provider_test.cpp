/*
 * Checks the scripted provider itself: a blocked statement that is cancelled from another thread,
 * ping answers played back in order, and the single transaction slot. Tests fill the shared script
 * first, then drive the provider and read the recorded calls.
 */
#include "support/fake_provider.h"

#include <gtest/gtest.h>

#include <future>

#include "domain/database/query_canceller.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeProviderScript;

TEST(FakeProvider, BlockedStatementEndsWhenItsIdIsCancelledThroughTheCanceller) {
  auto script = std::make_shared<FakeProviderScript>();
  script->block_statements = true;
  script->offers_canceller = true;
  script->cancel_results.emplace_back(std::in_place_type<CancelReport>, CancelOutcome::Confirmed, false,
                                      false);
  FakeProvider provider(script, ProviderEngine::Sqlite);
  auto canceller = provider.query_canceller();
  ASSERT_NE(canceller, nullptr);

  // The read blocks, so it needs a thread of its own. Without std::launch::async it could be
  // deferred and never start before the wait below.
  auto running = std::async(std::launch::async, [&] {
    testing::expect_app_error([&] { provider.execute_read_tracked("q1", "SELECT 1", {}); },
                              AppErrorKind::QUERY_002, "Query was cancelled");
  });
  // Cancelling before q1 is running could miss the statement; this wait also fixes the order of
  // the two recorded calls.
  ASSERT_TRUE(script->wait_until_running("q1", 5s));
  EXPECT_EQ(canceller->cancel("q1"), (CancelReport{CancelOutcome::Confirmed, false, false}));
  EXPECT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(script->calls_snapshot(), (std::vector<std::string>{"read SELECT 1", "cancel q1"}));
}

TEST(FakeProvider, ScriptedPingsThenTheDefault) {
  auto script = std::make_shared<FakeProviderScript>();
  // Used from front to back: the first ping returns false, the second throws, and the third falls
  // through to ping_default.
  script->ping_results = {false, AppError(AppErrorKind::CONN_011, "gone")};
  script->ping_default = true;
  FakeProvider provider(script);
  EXPECT_FALSE(provider.ping());
  testing::expect_app_error([&] { provider.ping(); }, AppErrorKind::CONN_011, "gone");
  EXPECT_TRUE(provider.ping());
}

TEST(FakeProvider, TransactionSlot) {
  auto script = std::make_shared<FakeProviderScript>();
  FakeProvider provider(script);
  provider.begin_transaction();
  EXPECT_TRUE(provider.is_in_transaction());
  EXPECT_THROW(provider.begin_transaction(), AppError);
  // The refused second begin leaves the first transaction open, so there is still one to roll
  // back.
  provider.rollback_transaction();
  EXPECT_FALSE(provider.is_in_transaction());
}

}  // namespace
}  // namespace quillmere
