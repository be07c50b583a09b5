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
#include "support/runtime/after_reply.h"
#include "support/sql/redact_statement_secrets.h"

namespace quillmere {

namespace {

// What is stored and sent of one statement: its texts redacted, its counts as the history holds them.
struct Redacted {
  std::string statement;
  std::optional<std::string> error;
  UtcDateTime started;
  std::optional<std::int64_t> rows;
};

Redacted redacted(const ConnectionPool& pool, const std::string& connection_id, const std::string& sql,
                  std::chrono::milliseconds elapsed, std::optional<std::uint64_t> row_count,
                  const std::optional<std::string>& error_message) {
  // The connection's own lexical rules decide where a password literal ends.
  const auto stored = pool.stored_entry(connection_id);
  const SqlDialect dialect =
      stored ? database_kind_descriptor(stored->database_type).dialect : SqlDialect::None;
  Redacted out;
  // Passwords typed in statements (CREATE ROLE ... PASSWORD '...') stay out of the table and the log.
  out.statement = redact_statement_secrets(sql, dialect);
  if (error_message) out.error = redact_statement_secrets(*error_message, dialect);
  out.started = utc_now() - elapsed;
  // The history column and the log's count are signed; a count beyond them cannot occur in practice.
  if (row_count) {
    out.rows = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*row_count, std::numeric_limits<std::int64_t>::max()));
  }
  return out;
}

bool store_history(Storage& storage, const std::string& connection_id, const Redacted& record,
                   std::chrono::milliseconds elapsed) {
  HistoryEntry history = history_entry_new(connection_id, record.statement);
  history.duration_ms = elapsed.count();
  history.rows_affected = record.rows;
  history.executed_at = record.started;
  if (record.error) {
    history.status = HistoryStatus::Error;
    history.error_message = record.error;
  }
  try {
    history_insert_entry(storage, history);
    return true;
  } catch (const AppError& failure) {
    // The statement ran; losing its history row must not turn it into a failure.
    spdlog::warn("history row of connection {} not stored: {}", connection_id, app_error_fmt(failure));
    return false;
  }
}

void announce(const ConnectionPool& pool, const std::string& connection_id, Redacted record,
              std::chrono::milliseconds elapsed, bool stored, std::optional<std::string> tab_id) {
  if (stored) emit_history_updated(pool);
  StatementResult log_entry =
      execution_log_entry_new(connection_id, std::move(record.statement), std::nullopt);
  log_entry.execution_time_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  log_entry.row_count = record.rows;
  log_entry.timestamp = record.started;
  if (record.error) {
    log_entry.is_error = true;
    log_entry.error_message = std::move(record.error);
  }
  emit_execution_log(pool, std::move(log_entry), std::move(tab_id));
}

}  // namespace

void record_execution(Storage& storage, const ConnectionPool& pool, const std::string& connection_id,
                      const std::string& sql, std::chrono::milliseconds elapsed,
                      std::optional<std::uint64_t> row_count, const std::optional<std::string>& error_message,
                      bool save_to_history, std::optional<std::string> tab_id) {
  // Redacted now, while the connection's dialect is the one the statement ran on. The history row
  // is there before the answer, for a history read that follows it; the events that report the
  // statement may follow the answer.
  Redacted record = redacted(pool, connection_id, sql, elapsed, row_count, error_message);
  const bool stored = save_to_history && store_history(storage, connection_id, record, elapsed);
  after_reply([&pool, connection_id, record = std::move(record), elapsed, stored,
               tab_id = std::move(tab_id)]() mutable {
    announce(pool, connection_id, std::move(record), elapsed, stored, std::move(tab_id));
  });
}

}  // namespace quillmere
