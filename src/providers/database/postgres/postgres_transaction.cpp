#include <spdlog/spdlog.h>

#include <chrono>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connect_options.h"
#include "providers/database/postgres/pg_connector_internal.h"
#include "providers/database/postgres/pg_row_estimates.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/connection_errors.h"
#include "support/error/transaction_errors.h"

namespace quillmere {

void PostgresProvider::begin_transaction() {
  spdlog::debug("begin_transaction provider=postgres");
  std::lock_guard slot(transaction_->mutex);
  if (transaction_->conn) throw transaction_already_active_error();
  std::optional<SecretText> connection_string;
  {
    std::lock_guard lock(state_mutex_);
    if (connection_string_) connection_string = connection_string_->copy();
  }
  if (!connection_string) throw not_connected_error();

  const PgConnectOptions options = connect_options(connection_string->view());
  std::unique_ptr<PgConnection> conn;
  try {
    conn = std::make_unique<PgConnection>(
        pg_connect(options, std::chrono::steady_clock::now() + config_.acquire_timeout),
        options.reply_deadline, options.flavor);
  } catch (const PgClientFailure& failure) {
    throw transaction_connection_error(failure.text());
  }
  try {
    conn->execute_simple("BEGIN");
  } catch (const PgClientFailure& failure) {
    throw transaction_begin_error(failure.text());
  }
  transaction_->conn = std::move(conn);
}

void PostgresProvider::end_transaction(const char* statement, AppErrorKind failure_kind,
                                       const char* failure_text) {
  // A commit or a rollback changes which rows the tables hold.
  const PgRowEstimates::ForgetAfter changed(*estimates_);
  std::lock_guard slot(transaction_->mutex);
  // The slot is empty from here on, whatever the server answers; the connection is closed.
  std::unique_ptr<PgConnection> conn = std::move(transaction_->conn);
  if (!conn) throw AppError::from_kind(AppErrorKind::TX_005);
  std::string tag;
  try {
    // The user's COMMIT may run deferred work for as long as the server needs.
    const PgConnection::UserStatement user(*conn);
    tag = conn->execute_simple(statement);
  } catch (const PgClientFailure& failure) {
    throw AppError(failure_kind, failure_text + failure.text());
  }
  // The server answers COMMIT of a transaction that an error aborted with ROLLBACK: that is a
  // failed commit, not a successful one.
  if (std::string_view(statement) == "COMMIT" && tag == "ROLLBACK") {
    throw AppError(failure_kind, std::string(failure_text) +
                                     "the transaction was rolled back because a statement in it "
                                     "failed");
  }
}

void PostgresProvider::commit_transaction() {
  spdlog::debug("commit_transaction provider=postgres");
  end_transaction("COMMIT", AppErrorKind::TX_003, kCommitFailed);
}

void PostgresProvider::rollback_transaction() {
  spdlog::debug("rollback_transaction provider=postgres");
  end_transaction("ROLLBACK", AppErrorKind::TX_004, kRollbackFailed);
}

bool PostgresProvider::is_in_transaction() {
  std::lock_guard slot(transaction_->mutex);
  // A transaction whose link is gone was rolled back by the server: it is none, and its dead
  // connection is let go.
  if (transaction_->conn && !transaction_->conn->is_open()) transaction_->conn.reset();
  return transaction_->conn != nullptr;
}

}  // namespace quillmere
