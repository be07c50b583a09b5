/*
 * Appends backup and restore runs to a history table and lists them newest first. Unlike stores
 * that are handed a lock, both functions take the storage lock themselves and hold it until they
 * return. SQLite failures in the statements become SYS_003 with a message for the operation. Times
 * are stored and returned as the caller's text, without parsing.
 */
#include "repositories/backups/backup_history.h"

#include "repositories/sqlite/sqlite_error.h"
#include "repositories/sqlite/transaction.h"

namespace quillmere {

void insert_backup_history(Storage& storage, const BackupHistoryEntry& entry) {
  // Declared before the transaction so that it is destroyed after it: the transaction ends while
  // the lock is still held.
  Storage::Lock db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  // Covers prepare, bind and run only. Begin and commit lie outside, so their own errors are not
  // relabelled as a failed save.
  try {
    Statement insert = db.prepare(
        "INSERT INTO backup_history (id, connection_id, connection_name, database_type, operation, "
        "file_path, file_size, duration_ms, status, error_message, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    insert.bind(1, entry.id)
        .bind(2, entry.connection_id)
        .bind(3, entry.connection_name)
        .bind(4, entry.database_type)
        .bind(5, entry.operation)
        .bind(6, entry.file_path)
        .bind_optional(7, entry.file_size)
        .bind(8, entry.duration_ms)
        .bind(9, entry.status)
        .bind_optional(10, entry.error_message)
        .bind(11, entry.created_at);
    insert.run();
  } catch (const SqliteError& e) {
    throw AppError(AppErrorKind::SYS_003, std::string("Failed to save backup history: ") + e.what());
  }
  // Reached only when the insert succeeded, since the handler above rethrows.
  tx.commit();
}

std::vector<BackupHistoryEntry> list_backup_history(Storage& storage,
                                                    const std::optional<std::string>& connection_id,
                                                    std::uint32_t limit) {
  // Both queries select the same columns in the same order, because one loop reads either result.
  // Sorting compares created_at as text, so newest first depends on entries sharing one format and
  // offset.
  static constexpr const char* kOfConnection =
      "SELECT id, connection_id, connection_name, database_type, operation, file_path, file_size, "
      "duration_ms, status, error_message, created_at FROM backup_history "
      "WHERE connection_id = ?1 ORDER BY created_at DESC LIMIT ?2";
  static constexpr const char* kOfAll =
      "SELECT id, connection_id, connection_name, database_type, operation, file_path, file_size, "
      "duration_ms, status, error_message, created_at FROM backup_history ORDER BY created_at DESC LIMIT ?1";
  Storage::Lock db = storage.lock();
  std::vector<BackupHistoryEntry> entries;
  try {
    // The parameter numbers differ: ?1 is the connection in the first query but the limit in the
    // second.
    Statement select = db.prepare(connection_id ? kOfConnection : kOfAll);
    if (connection_id) {
      select.bind(1, *connection_id).bind(2, static_cast<std::int64_t>(limit));
    } else {
      // Widened to 64 bits so that a large unsigned limit stays positive; SQLite takes a negative
      // LIMIT as no limit. Zero returns no rows.
      select.bind(1, static_cast<std::int64_t>(limit));
    }
    while (select.step()) {
      // Filled by position, so the struct's field order must match the SELECT. Only file_size and
      // error_message may be NULL and come back empty.
      entries.push_back({select.text(0), select.text(1), select.text(2), select.text(3), select.text(4),
                         select.text(5), select.optional_int64(6), select.int64(7), select.text(8),
                         select.optional_text(9), select.text(10)});
    }
  } catch (const SqliteError& e) {
    throw AppError(AppErrorKind::SYS_003, std::string("Query failed: ") + e.what());
  }
  return entries;
}

}  // namespace quillmere
