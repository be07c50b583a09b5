#include "services/history/record_execution.h"

#include <algorithm>
#include <limits>

#include "domain/history/history_entry.h"
#include "repositories/history_insert.h"
#include "services/history/history_events.h"
#include "support/error/app_error.h"

namespace quillmere {

void record_execution(Storage& storage, const ConnectionPool& pool, const std::string& connection_id,
                      const std::string& sql, std::chrono::nanoseconds duration,
                      std::optional<std::uint64_t> rows_affected,
                      const std::optional<std::string>& error_message, bool save_to_history,
                      std::optional<std::string> tab_id) {
  // Whole milliseconds, the fraction dropped.
  const auto duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();

  StatementResult log_entry = execution_log_entry_new(connection_id, sql, std::nullopt);
  log_entry.execution_time_ms = static_cast<std::uint64_t>(duration_ms);
  log_entry.rows_affected = rows_affected;
  if (error_message) {
    log_entry.is_error = true;
    log_entry.error_message = error_message;
  }

  if (save_to_history) {
    HistoryEntry history = history_entry_new(connection_id, sql);
    history.duration_ms = duration_ms;
    if (rows_affected) {
      // The history column is signed; a count beyond its range cannot occur in practice.
      history.rows_affected = static_cast<std::int64_t>(
          std::min<std::uint64_t>(*rows_affected, std::numeric_limits<std::int64_t>::max()));
    }
    if (error_message) {
      history.status = HistoryStatus::Error;
      history.error_message = error_message;
    }
    bool stored = false;
    try {
      history_insert_entry(storage, history);
      stored = true;
    } catch (const AppError&) {
      // The statement ran; losing its history row must not turn it into a failure.
    }
    if (stored) emit_history_updated(pool);
  }
  emit_execution_log(pool, std::move(log_entry), std::move(tab_id));
}

}  // namespace quillmere
