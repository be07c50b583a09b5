#include <spdlog/spdlog.h>

#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connect_options.h"
#include "providers/database/mysql/my_connection_internal.h"
#include "providers/database/mysql/my_transaction_slot_internal.h"
#include "providers/database/mysql/mysql_provider.h"
#include "support/error/connection_errors.h"
#include "support/error/transaction_errors.h"

namespace quillmere {

// The transaction's connection is opened for it and closed when it ends, never pooled: session
// settings made inside it (FOREIGN_KEY_CHECKS for a truncate) cannot reach a later borrower.
void MysqlProvider::begin_transaction() {
  spdlog::debug("begin_transaction provider=mysql");
  std::lock_guard slot(transaction_->mutex);
  if (transaction_->conn) throw transaction_already_active_error();
  const MyConnectOptions options = connect_options();
  std::unique_ptr<MyConnection> conn;
  try {
    conn =
        std::make_unique<MyConnection>(options, std::chrono::steady_clock::now() + config_.acquire_timeout);
  } catch (const MyClientFailure& failure) {
    throw transaction_connection_error(failure.text());
  }
  try {
    conn->execute_simple("START TRANSACTION");
  } catch (const MyClientFailure& failure) {
    throw transaction_begin_error(failure.text());
  }
  transaction_->conn = std::move(conn);
}

void MysqlProvider::end_transaction(const char* statement, AppErrorKind failure_kind,
                                    const char* failure_text) {
  std::lock_guard slot(transaction_->mutex);
  // The slot is empty from here on, whatever the server answers; the connection is closed.
  std::unique_ptr<MyConnection> conn = std::move(transaction_->conn);
  if (!conn) throw AppError::from_kind(AppErrorKind::TX_005);
  try {
    conn->execute_simple(statement);
  } catch (const MyClientFailure& failure) {
    throw AppError(failure_kind, failure_text + failure.text());
  }
}

void MysqlProvider::commit_transaction() {
  spdlog::debug("commit_transaction provider=mysql");
  end_transaction("COMMIT", AppErrorKind::TX_003, kCommitFailed);
}

void MysqlProvider::rollback_transaction() {
  spdlog::debug("rollback_transaction provider=mysql");
  end_transaction("ROLLBACK", AppErrorKind::TX_004, kRollbackFailed);
}

bool MysqlProvider::is_in_transaction() {
  std::lock_guard slot(transaction_->mutex);
  // A transaction whose link is gone was rolled back by the server: it is none, and its dead
  // connection is let go.
  if (transaction_->conn && !transaction_->conn->is_open()) transaction_->conn.reset();
  return transaction_->conn != nullptr;
}

}  // namespace quillmere
