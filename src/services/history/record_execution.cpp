#include "services/history/record_execution.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "domain/database/database_kind.h"
#include "domain/history/history_entry.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/history/history_insert.h"
#include "services/history/history_events.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"
#include "support/sql/redact_statement_secrets.h"

namespace quillmere {

void record_execution(Storage& storage, const ConnectionPool& pool, const std::string& connection_id,
                      const std::string& sql, std::chrono::milliseconds elapsed,
                      std::optional<std::uint64_t> row_count, const std::optional<std::string>& error_message,
                      bool save_to_history, std::optional<std::string> tab_id) {
  // The connection's own lexical rules decide where a password literal ends.
  const auto stored = pool.stored_entry(connection_id);
  const SqlDialect dialect =
      stored ? database_kind_descriptor(stored->database_type).dialect : SqlDialect::None;
  // Passwords typed in statements (CREATE ROLE ... PASSWORD '...') stay out of the table and the log.
  const std::string statement = redact_statement_secrets(sql, dialect);
  const std::optional<std::string> error =
      error_message ? std::optional<std::string>(redact_statement_secrets(*error_message, dialect))
                    : std::nullopt;
  const UtcDateTime started = utc_now() - elapsed;
  // The history column and the log's count are signed; a count beyond them cannot occur in practice.
  const std::optional<std::int64_t> rows =
      row_count ? std::optional<std::int64_t>(static_cast<std::int64_t>(
                      std::min<std::uint64_t>(*row_count, std::numeric_limits<std::int64_t>::max())))
                : std::nullopt;

  if (save_to_history) {
    HistoryEntry history = history_entry_new(connection_id, statement);
    history.duration_ms = elapsed.count();
    history.rows_affected = rows;
    history.executed_at = started;
    if (error) {
      history.status = HistoryStatus::Error;
      history.error_message = error;
    }
    bool stored = false;
    try {
      history_insert_entry(storage, history);
      stored = true;
    } catch (const AppError& failure) {
      // The statement ran; losing its history row must not turn it into a failure.
      spdlog::warn("history row of connection {} not stored: {}", connection_id, app_error_fmt(failure));
    }
    if (stored) emit_history_updated(pool);
  }

  StatementResult log_entry = execution_log_entry_new(connection_id, statement, std::nullopt);
  log_entry.execution_time_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  log_entry.row_count = rows;
  log_entry.timestamp = started;
  if (error) {
    log_entry.is_error = true;
    log_entry.error_message = error;
  }
  emit_execution_log(pool, std::move(log_entry), std::move(tab_id));
}

}  // namespace quillmere
