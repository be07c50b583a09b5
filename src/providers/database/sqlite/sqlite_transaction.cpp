/*
 * Guards BEGIN, COMMIT and ROLLBACK by asking SQLite for the transaction state, not a flag of its
 * own, so a rollback SQLite made by itself is noticed.
 */
#include "providers/database/sqlite/sqlite_error_internal.h"
#include "providers/database/sqlite/sqlite_transaction_internal.h"

namespace quillmere::sqlite {
namespace {

void run(sqlite3* db, const char* sql, AppErrorKind kind) {
  check_sqlite(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), kind);
}

}  // namespace

bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

void begin_transaction(sqlite3* db) {
  if (in_transaction(db)) throw AppError::from_kind(AppErrorKind::TX_001);
  // DEFERRED takes no database lock yet, so a busy database shows up at a later statement.
  run(db, "BEGIN DEFERRED", AppErrorKind::TX_002);
}

void commit_transaction(sqlite3* db) {
  if (!in_transaction(db)) throw AppError::from_kind(AppErrorKind::TX_005);
  // A COMMIT refused as busy leaves the transaction open, to be retried or rolled back.
  run(db, "COMMIT", AppErrorKind::TX_003);
}

void rollback_transaction(sqlite3* db) {
  if (!in_transaction(db)) throw AppError::from_kind(AppErrorKind::TX_005);
  run(db, "ROLLBACK", AppErrorKind::TX_004);
}

}  // namespace quillmere::sqlite
