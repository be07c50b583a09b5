#include "repositories/history/history_insert.h"

#include "repositories/settings/settings_lookup.h"
#include "repositories/sqlite/sqlite_error.h"
#include "repositories/sqlite/transaction.h"
#include "support/error/app_error.h"
#include "support/text/truncate_marked.h"

namespace quillmere {
namespace {

constexpr std::size_t kDefaultMaxEntryBytes = 1u << 20;

// "history.max_entry_bytes": the longest statement or error text an entry keeps. The statement
// itself ran whole; only what the history stores of it is cut.
std::size_t max_entry_bytes(Storage& storage) {
  try {
    if (const auto setting = settings_get_value(storage, "history.max_entry_bytes")) {
      if (const auto bytes = setting_as_unsigned(setting->value); bytes && *bytes > 0) {
        return static_cast<std::size_t>(*bytes);
      }
    }
  } catch (const AppError&) {
    // An unreadable setting behaves as its default.
  }
  return kDefaultMaxEntryBytes;
}

}  // namespace

std::string history_time_text(UtcDateTime instant) {
  // The same text as RFC 3339 with "+00:00", except for the blank between date and time.
  std::string text = utc_datetime_to_rfc3339(instant);
  if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  return text;
}

HistoryEntry history_insert_entry(Storage& storage, const HistoryEntry& entry) {
  const std::size_t limit = max_entry_bytes(storage);
  HistoryEntry stored = entry;
  stored.sql = truncate_marked(entry.sql, limit);
  if (entry.error_message) stored.error_message = truncate_marked(*entry.error_message, limit);
  Storage::Lock db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  try {
    Statement insert = db.prepare(
        "INSERT INTO history (connection_id, sql, status, duration_ms, error_message, "
        "rows_affected, executed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
    insert.bind(1, stored.connection_id)
        .bind(2, stored.sql)
        .bind(3, history_status_text(stored.status))
        .bind(4, stored.duration_ms)
        .bind_optional(5, stored.error_message)
        .bind_optional(6, stored.rows_affected)
        .bind(7, history_time_text(stored.executed_at));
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
