/*
 * Drives the session service over a real connection pool and a scripted provider, so a test can
 * choose what the provider says about its transaction. The fixture binds session "A" to the pooled
 * connection "c". Each test begins a transaction, changes the script, makes the next session call,
 * and then checks the session's state together with the pool's lease on "c", since the two must
 * move as one.
 */
#include <gtest/gtest.h>

#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/query_tracker.h"
#include "repositories/sqlite/storage.h"
#include "services/database/database_service.h"
#include "services/sessions/session_service.h"
#include "support/expect_app_error.h"
#include "support/fake_provider.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// Session transactions over a scripted provider, for the provider answers a real server gives
// only by accident: a failed commit and a transaction lost under the session.
class SessionTransactionsFakeTest : public ::testing::Test {
 protected:
  SessionTransactionsFakeTest()
      : registry_({fake_provider_registration(DatabaseType::Postgresql, script_)}),
        pool_(std::make_shared<ConnectionPool>(factory_provider_builder("/nonexistent", registry_), clock_)),
        database_(std::make_shared<DatabaseService>(pool_, std::make_shared<ColumnRegistry>(),
                                                    Storage::open(dir_.path() / "quillmere.db"), nullptr)),
        sessions_(pool_, database_, std::make_shared<QueryTracker>(clock_), clock_) {
    StoredConnectionEntry entry;
    entry.connection_string = "postgres://u:p@127.0.0.1:5432/db";
    // The storage is a fresh database with no stored connection "c", so the entry goes straight
    // into the pool before the session is given it.
    pool_build_entry(*pool_, "c", entry, nullptr);
    sessions_.create("A");
    sessions_.set_connection("A", "c");
  }

  // Replaces both answers under the script's mutex, so a reader holding that lock sees them change
  // together. Passing nullopt clears an error set earlier.
  void set_script(bool in_transaction, std::optional<AppError> error) {
    std::lock_guard lock(script_->mutex);
    script_->in_transaction = in_transaction;
    script_->transaction_error = std::move(error);
  }
  // Dereferences the lookup unchecked, so the session must still exist; after a close, ask
  // sessions_.get itself.
  TransactionState state(const std::string& id) { return sessions_.get(id)->transaction_state; }

  // Members are built in declaration order, and later ones take earlier ones as arguments: keep
  // dir_, script_, clock_, registry_ and pool_ above their users.
  TempDir dir_;
  std::shared_ptr<FakeProviderScript> script_ = std::make_shared<FakeProviderScript>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ProviderRegistry registry_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<DatabaseService> database_;
  SessionService sessions_;
};

TEST_F(SessionTransactionsFakeTest, AFailedCommitKeepsTheSessionActiveAndLeased) {
  sessions_.begin_transaction("A");
  // in_transaction stays true, so this is a commit the server refused, not a transaction that was
  // lost.
  set_script(true, AppError(AppErrorKind::TX_003, "Failed to commit transaction: server said no"));
  expect_app_error([&] { sessions_.commit_transaction("A"); }, AppErrorKind::TX_003,
                   "Failed to commit transaction: server said no");
  EXPECT_EQ(state("A"), TransactionState::Active);
  EXPECT_EQ(pool_->lease_holder("c"), "A");

  // With the error cleared the rollback goes through, which shows the failed commit left something
  // to end.
  set_script(true, std::nullopt);
  sessions_.rollback_transaction("A");
  EXPECT_EQ(state("A"), TransactionState::RolledBack);
  EXPECT_EQ(pool_->lease_holder("c"), std::nullopt);
}

TEST_F(SessionTransactionsFakeTest, ALostTransactionEndsAsRolledBack) {
  sessions_.begin_transaction("A");
  set_script(false, std::nullopt);  // gone on the server, say after a reconnect
  // No error is scripted, so TX_005 comes from the missing transaction alone.
  expect_app_error([&] { sessions_.commit_transaction("A"); }, AppErrorKind::TX_005, "No active transaction");
  EXPECT_EQ(state("A"), TransactionState::RolledBack);
  EXPECT_FALSE(sessions_.is_in_transaction("A"));
  EXPECT_EQ(pool_->lease_holder("c"), std::nullopt);
}

TEST_F(SessionTransactionsFakeTest, ABeginOnALostTransactionTakesTheConnectionOver) {
  sessions_.create("B");
  sessions_.set_connection("B", "c");
  sessions_.begin_transaction("A");
  expect_app_error([&] { sessions_.begin_transaction("B"); }, AppErrorKind::TX_001,
                   "Transaction is already active");
  EXPECT_EQ(state("A"), TransactionState::Active);

  set_script(false, std::nullopt);
  // The same call was refused with TX_001 while A's transaction lived; now it ends A as rolled
  // back and moves the lease to B.
  sessions_.begin_transaction("B");
  EXPECT_EQ(state("A"), TransactionState::RolledBack);
  EXPECT_EQ(state("B"), TransactionState::Active);
  EXPECT_EQ(pool_->lease_holder("c"), "B");
  // A's end finds B's transaction, which is not A's to end.
  expect_app_error([&] { sessions_.rollback_transaction("A"); }, AppErrorKind::TX_005,
                   "No active transaction");
  // set_script last left this false, so true means B's begin set it and A's refused rollback did
  // not undo it.
  EXPECT_TRUE(script_->in_transaction);
}

TEST_F(SessionTransactionsFakeTest, CloseDropsAConnectionWhoseRollbackFails) {
  sessions_.begin_transaction("A");
  set_script(true, AppError(AppErrorKind::TX_004, "rollback refused"));
  // close does not throw although the rollback fails. The connection may still carry the open
  // transaction, so it leaves the pool instead of being reused.
  sessions_.close("A");
  EXPECT_FALSE(sessions_.get("A"));
  EXPECT_EQ(pool_->lease_holder("c"), std::nullopt);
  EXPECT_FALSE(pool_->has_live("c"));
}

}  // namespace
}  // namespace quillmere::testing
