/*
 * Brackets writes on a locked connection: the constructor begins, commit ends, and the destructor
 * rolls back what is still open.
 */
#include "repositories/sqlite/transaction.h"

#include <string>

#include "repositories/sqlite/sqlite_error.h"
#include "support/error/app_error.h"
#include "support/error/transaction_errors.h"

namespace quillmere {

Transaction::Transaction(const Storage::Lock& db, TransactionMode) : db_(db) {
  try {
    db_.execute_batch("BEGIN IMMEDIATE");
  } catch (const SqliteError& e) {
    throw transaction_begin_error(e.what());
  }
}

Transaction::~Transaction() {
  // SQLite rolls back by itself after some errors; autocommit is then on again and a ROLLBACK
  // would fail.
  if (done_ || db_.autocommit()) return;
  try {
    db_.execute_batch("ROLLBACK");
  } catch (const SqliteError&) {
  }
}

void Transaction::commit() {
  try {
    db_.execute_batch("COMMIT");
    // Set only after COMMIT succeeds, so a failed one still reaches the destructor's rollback.
    done_ = true;
  } catch (const SqliteError& e) {
    throw app_error_with_message(AppErrorKind::TX_003, kCommitFailed + std::string(e.what()));
  }
}

}  // namespace quillmere
