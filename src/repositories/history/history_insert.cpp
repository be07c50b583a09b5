#include "repositories/history/history_insert.h"

#include "repositories/sqlite/sqlite_error.h"
#include "repositories/sqlite/transaction.h"

namespace quillmere {

std::string history_time_text(UtcDateTime instant) {
  // The same text as RFC 3339 with "+00:00", except for the blank between date and time.
  std::string text = utc_datetime_to_rfc3339(instant);
  if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  return text;
}

HistoryEntry history_insert_entry(Storage& storage, const HistoryEntry& entry) {
  Storage::Lock db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  HistoryEntry stored = entry;
  try {
    Statement insert = db.prepare(
        "INSERT INTO history (connection_id, sql, status, duration_ms, error_message, "
        "rows_affected, executed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
    insert.bind(1, entry.connection_id)
        .bind(2, entry.sql)
        .bind(3, history_status_text(entry.status))
        .bind(4, entry.duration_ms)
        .bind_optional(5, entry.error_message)
        .bind_optional(6, entry.rows_affected)
        .bind(7, history_time_text(entry.executed_at));
    insert.step_row();
    stored.id = insert.int64(0);
    insert.run();
  } catch (const SqliteError& e) {
    throw app_error_from_sqlite(e);
  }
  tx.commit();
  return stored;
}

}  // namespace quillmere
