/*
 * Manages the life of a provider's connection: connecting, checking, cloning and disconnecting.
 * The pool lives in the cancel target, which the canceller shares, so installing a pool there
 * reaches both statements and cancellation. The connection string and current database are kept
 * separately under the state mutex. Connecting opens the pool before installing it, and
 * disconnecting stops running statements before removing and closing it.
 */
#include "providers/database/mysql/mysql_provider.h"

#include <spdlog/spdlog.h>

#include "domain/database/query_result.h"
#include "providers/database/mysql/my_cancel_target_internal.h"
#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connect_options.h"
#include "providers/database/mysql/my_connection_internal.h"
#include "providers/database/mysql/my_pool.h"
#include "providers/database/mysql/my_transaction_slot_internal.h"
#include "support/error/connection_errors.h"

namespace quillmere {

// Opens no connection. The canceller is built from target_, so target_ must stay declared before
// canceller_ in the class: members are initialised in declaration order, whatever the order
// written here.
MysqlProvider::MysqlProvider(ProviderConnectionConfig config)
    : DatabaseProvider(ProviderEngine::MySql),
      config_(std::move(config)),
      transaction_(std::make_shared<MyTransactionSlot>()),
      target_(std::make_shared<MyCancelTarget>()),
      canceller_(std::make_shared<MyQueryCanceller>(target_)),
      idle_probe_threshold_ms_(idle_probe_threshold_new()) {}

MysqlProvider::~MysqlProvider() = default;

std::string_view MysqlProvider::display_name() const { return mariadb_ ? "MariaDB" : "MySQL"; }

bool MysqlProvider::pinned_import_flag() const { return true; }

std::shared_ptr<QueryCanceller> MysqlProvider::query_canceller() const { return canceller_; }

// Gives nullptr when there is no pool to share. The constructor gives the copy its own target,
// canceller and transaction slot; the shared parts are then put into that target, which the copy's
// canceller already holds.
std::unique_ptr<DatabaseProvider> MysqlProvider::clone_shared() {
  std::shared_ptr<MyPool> pool = current_pool();
  if (!pool) return nullptr;
  auto copy = std::make_unique<MysqlProvider>(config_);
  copy->set_mariadb(mariadb_);
  // Sharing these registries lets a cancel sent through either provider find statements started by
  // the other.
  copy->target_->running = target_->running;
  copy->target_->busy = target_->busy;
  {
    // This is the source's mutex, held while its side options are read; the install works on the
    // copy's own target.
    std::lock_guard lock(target_->mutex);
    copy->target_->install(std::move(pool), target_->side_options);
  }
  copy->idle_probe_threshold_ms_ = idle_probe_threshold_ms_;
  {
    std::lock_guard lock(state_mutex_);
    if (connection_string_) copy->connection_string_ = connection_string_->copy();
    copy->database_ = database_;
  }
  return copy;
}

std::shared_ptr<MyPool> MysqlProvider::current_pool() const { return target_->current_pool(); }

// The caller gets shared ownership, so the pool object outlives its use even if another is
// installed meanwhile.
std::shared_ptr<MyPool> MysqlProvider::require_pool() const {
  std::shared_ptr<MyPool> pool = current_pool();
  if (!pool) throw not_connected_error();
  return pool;
}

void MysqlProvider::connect_with_config(const std::string& connection_string,
                                        ProviderConnectionConfig config) {
  spdlog::debug("connect_with_config provider=mysql");
  // The new settings stay in effect whether or not the connect succeeds.
  config_ = std::move(config);
  const MyConnectOptions options = build_my_connect_options(connection_string, config_);
  // The pool is opened into a local first, so a failed connect leaves the installed pool,
  // connection string and database as they were.
  std::shared_ptr<MyPool> pool;
  try {
    pool = MyPool::open(options, client_pool_settings(config_, idle_probe_threshold_ms_));
  } catch (const MyClientFailure& failure) {
    throw client_connect_error_to_app_error(failure.client(), kCreatePoolFailed);
  }
  target_->install(std::move(pool), my_side_options(options, config_.cancel_answer_bound));
  std::lock_guard lock(state_mutex_);
  connection_string_ = SecretText(connection_string);
  // Taken from the parsed options, so a string that names no database clears the one recorded
  // before.
  database_ = options.database;
}

void MysqlProvider::disconnect() {
  spdlog::debug("disconnect provider=mysql");
  // The running statements are stopped first, so that their connections come back and close
  // instead of running on unseen.
  my_kill_busy(*target_);
  // The pool must be taken before the install below, which replaces it with null and would leave
  // nothing to close.
  std::shared_ptr<MyPool> pool = current_pool();
  target_->install(nullptr, std::nullopt);
  {
    std::lock_guard lock(state_mutex_);
    connection_string_.reset();
    database_.reset();
  }
  if (pool) pool->close();
}

// Tells only whether a pool is installed, without contacting the server; ping does that.
bool MysqlProvider::is_connected() const { return current_pool() != nullptr; }

// Throws when not connected, but answers false when a connection cannot be acquired or the ping
// fails with a client failure.
bool MysqlProvider::ping() {
  std::shared_ptr<MyPool> pool = require_pool();
  try {
    MyPooledConnection conn = pool->acquire();
    return conn->ping();
  } catch (const MyClientFailure&) {
    return false;
  }
}

void MysqlProvider::test_connection() {
  std::shared_ptr<MyPool> pool = require_pool();
  try {
    // Acquiring is inside the try, so failing to get a connection is reported as a failed test,
    // just like a failing statement.
    MyPooledConnection conn = pool->acquire();
    conn->execute_simple("SELECT 1");
  } catch (const MyClientFailure& failure) {
    throw connection_test_error(failure.text());
  }
}

}  // namespace quillmere
