#include "providers/database/mssql/sql_server_provider.h"

#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>

#include "providers/database/mssql/mssql_connection_settings.h"
#include "providers/database/mssql/mssql_pool_internal.h"
#include "providers/database/mssql/mssql_query_canceller.h"
#include "providers/database/mssql/mssql_request_registry.h"
#include "providers/database/mssql/mssql_transaction_slot_internal.h"
#include "providers/database/runtime/abandonable_connect.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"

namespace quillmere {

using boost::asio::awaitable;

std::unique_ptr<DatabaseProvider> make_sql_server_provider(ProviderBuild build) {
  return std::make_unique<SqlServerProvider>(std::move(build.config));
}

SqlServerProvider::SqlServerProvider(ProviderConnectionConfig config)
    : DatabaseProvider(ProviderEngine::SqlServer),
      config_(std::move(config)),
      transaction_(std::make_unique<MssqlTransactionSlot>()),
      death_epoch_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      idle_validation_ms_(idle_probe_threshold_new()),
      registry_(std::make_shared<MssqlRequestRegistry>()),
      canceller_(std::make_shared<MssqlQueryCanceller>(registry_)),
      pool_clock_(mssql_steady_now()) {}

SqlServerProvider::~SqlServerProvider() = default;

std::shared_ptr<QueryCanceller> SqlServerProvider::query_canceller() const { return canceller_; }

void SqlServerProvider::set_pool_clock(std::function<std::chrono::steady_clock::time_point()> now) {
  pool_clock_ = std::move(now);
}

// None while not connected: there is no pool to share.
std::unique_ptr<DatabaseProvider> SqlServerProvider::clone_shared() {
  std::shared_ptr<MssqlPool> pool = current_pool();
  if (!pool) return nullptr;
  auto copy = std::make_unique<SqlServerProvider>(config_);
  copy->death_epoch_ = death_epoch_;
  copy->idle_validation_ms_ = idle_validation_ms_;
  copy->registry_ = registry_;
  copy->canceller_ = canceller_;
  copy->pool_clock_ = pool_clock_;
  std::lock_guard lock(pool_mutex_);
  copy->pool_ = std::move(pool);
  if (connection_string_) copy->connection_string_ = connection_string_->copy();
  return copy;
}

std::shared_ptr<MssqlPool> SqlServerProvider::current_pool() const {
  std::lock_guard lock(pool_mutex_);
  return pool_;
}

std::shared_ptr<MssqlPool> SqlServerProvider::require_pool() const {
  std::shared_ptr<MssqlPool> pool = current_pool();
  if (!pool) throw not_connected_error();
  return pool;
}

void SqlServerProvider::connect_with_config(const std::string& connection_string,
                                            ProviderConnectionConfig config) {
  spdlog::debug("connect_with_config provider=mssql");
  // Kept even when the connect fails.
  config_ = std::move(config);
  const MssqlConnectionSettings settings = parse_mssql_connection_string(connection_string);
  const MssqlPoolSettings pool_settings = mssql_pool_settings(config_);
  MssqlConnectionManager manager{
      .tds_config = mssql_build_tds_config(
          settings, std::chrono::duration_cast<std::chrono::milliseconds>(config_.acquire_timeout),
          config_.server_reply_deadline),
      .death_epoch = death_epoch_,
      .idle_validation_ms = idle_validation_ms_,
      .validate_on_borrow = config_.validate_on_borrow,
      .now = pool_clock_};
  auto pool = std::make_shared<MssqlPool>(std::move(manager), pool_settings);
  // The pool's first login waits on the pool's own thread: a disconnect or delete meanwhile leaves
  // it to end at its handshake deadline, and the pool is closed with its last holder.
  run_abandonable_connect([pool] {
    pool->block_on([pool]() -> awaitable<void> {
      try {
        co_await pool->start();
      } catch (const std::exception& e) {
        throw AppError(AppErrorKind::CONN_001,
                       std::string("Failed to create MSSQL connection pool: ") + e.what());
      }
      MssqlPooledConnection conn;
      try {
        conn = co_await mssql_pool_get(pool);
      } catch (const std::exception& e) {
        throw AppError(AppErrorKind::CONN_001,
                       std::string("Failed to establish MSSQL connection: ") + e.what());
      }
      try {
        co_await mssql_run_batch(*conn, "SELECT 1");
      } catch (const std::exception& e) {
        throw AppError(AppErrorKind::CONN_001, std::string("MSSQL connection handshake failed: ") + e.what());
      }
    });
  });
  canceller_->watch_pool(pool);
  std::shared_ptr<MssqlPool> earlier;
  {
    std::lock_guard lock(pool_mutex_);
    earlier = std::exchange(pool_, std::move(pool));
    owns_pool_ = true;
    connection_string_ = SecretText(connection_string);
  }
}

// Waits for no statement: the pool (when this provider built it) is closed at once, which stops
// what runs on its connections, its clones' included (an attention, then the connection closed),
// and makes their statements fail.
void SqlServerProvider::disconnect() {
  spdlog::debug("disconnect provider=mssql");
  std::shared_ptr<MssqlPool> dropped;
  bool owned = false;
  {
    std::lock_guard lock(pool_mutex_);
    dropped = std::move(pool_);
    owned = std::exchange(owns_pool_, false);
    connection_string_.reset();
  }
  if (dropped && owned) dropped->close();
  // No COMMIT or ROLLBACK: a connection still inside a server transaction is closed, which ends
  // that transaction on the server. A statement running on it holds the slot; it fails on the
  // closed connection and the slot is emptied when it ends.
  std::unique_lock slot(transaction_->mutex, std::try_to_lock);
  if (slot.owns_lock()) {
    transaction_->conn.release();
  } else {
    transaction_->closed_by_disconnect = true;
  }
}

bool SqlServerProvider::is_connected() const { return current_pool() != nullptr; }

bool SqlServerProvider::ping() {
  std::shared_ptr<MssqlPool> pool = current_pool();
  if (!pool) return false;
  try {
    return pool->block_on([&pool]() -> awaitable<bool> {
      for (int attempt = 0; attempt < 2; ++attempt) {
        MssqlPooledConnection conn;
        try {
          conn = co_await mssql_pool_get(pool);
        } catch (const std::exception&) {
          co_return false;
        }
        try {
          MssqlBoundedReply bound(*conn);
          co_await mssql_run_batch(*conn, "SELECT 1");
          co_return true;
        } catch (const morvath::TdsClientError& e) {
          // A dead connection is closed at release; one more try on another connection.
          if (attempt == 0 && mssql_error_breaks_connection(*conn, e)) continue;
        }
        co_return false;
      }
      co_return false;
    });
  } catch (const std::exception&) {
    return false;
  }
}

void SqlServerProvider::test_connection() {
  if (!ping())
    throw AppError(AppErrorKind::CONN_001, "Connection test failed: the server did not answer SELECT 1");
}

}  // namespace quillmere
