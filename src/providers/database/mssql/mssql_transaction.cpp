#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>

#include "providers/database/mssql/mssql_pool_internal.h"
#include "providers/database/mssql/mssql_transaction_slot_internal.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/error/transaction_errors.h"

namespace quillmere {

using boost::asio::awaitable;

namespace {

// A control statement whose failure is `kind` with "{statement}: {error}".
awaitable<void> mssql_run_control_batch(MssqlConnection& conn, const char* statement, AppErrorKind kind) {
  try {
    co_await mssql_run_batch(conn, statement);
  } catch (const morvath::TdsClientError& e) {
    throw AppError(kind, std::string(statement) + ": " + e.what());
  }
}

}  // namespace

void SqlServerProvider::begin_transaction() {
  spdlog::debug("begin_transaction provider=mssql");
  std::lock_guard slot(transaction_->mutex);
  if (transaction_->conn) throw transaction_already_active_error();
  std::shared_ptr<MssqlPool> pool = require_pool();
  transaction_->conn = pool->block_on([&pool]() -> awaitable<MssqlPooledConnection> {
    for (int attempt = 0;; ++attempt) {
      MssqlPooledConnection conn;
      try {
        conn = co_await mssql_pool_get(pool);
      } catch (const std::exception& e) {
        throw connection_acquire_error(e.what());
      }
      try {
        co_await mssql_run_batch(*conn, "BEGIN TRANSACTION");
        co_return conn;
      } catch (const morvath::TdsClientError& e) {
        const bool dead = mssql_error_breaks_connection(*conn, e);
        // A dead connection is closed at release; one more try on a fresh one.
        if (dead && attempt == 0) continue;
        if (dead) throw connection_lost_error();
        throw AppError(AppErrorKind::TX_002, std::string("BEGIN TRANSACTION: ") + e.what());
      }
    }
  });
}

void SqlServerProvider::end_transaction(const char* statement, AppErrorKind failure_kind) {
  std::lock_guard slot(transaction_->mutex);
  // The slot is empty from here on, whatever the server answers: a failed COMMIT or ROLLBACK
  // still ends this provider's transaction, and the pool closes the connection if the server
  // still holds a transaction on it.
  MssqlPooledConnection conn = std::move(transaction_->conn);
  if (!conn) throw AppError::from_kind(AppErrorKind::TX_005);
  std::shared_ptr<MssqlPool> pool = conn.pool();
  pool->block_on([&conn, statement, failure_kind]() -> awaitable<void> {
    co_await mssql_run_control_batch(*conn, statement, failure_kind);
  });
}

void SqlServerProvider::commit_transaction() {
  spdlog::debug("commit_transaction provider=mssql");
  end_transaction("COMMIT", AppErrorKind::TX_003);
}

void SqlServerProvider::rollback_transaction() {
  spdlog::debug("rollback_transaction provider=mssql");
  end_transaction("ROLLBACK", AppErrorKind::TX_004);
}

bool SqlServerProvider::is_in_transaction() {
  std::lock_guard slot(transaction_->mutex);
  return static_cast<bool>(transaction_->conn);
}

}  // namespace quillmere
