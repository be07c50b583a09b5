/*
 * Reports one finished statement in up to two places: an ExecutionLogged event for listeners,
 * then, if the caller asks, a stored history row followed by a history-updated event. Both records
 * take their time from one clock reading, so they agree. An AppError from storage is only logged,
 * so it does not reach the caller.
 */
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "domain/history/history_entry.h"
#include "providers/database/utils/connection_pool.h"
#include "repositories/history_insert.h"
#include "services/database/database_service.h"
#include "services/history/history_events.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/sql/statement_type.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

std::chrono::milliseconds whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  // The cast truncates: 1.9 ms becomes 1, and anything under a millisecond becomes 0.
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
}

void DatabaseService::record_execution(const std::string& connection_id, const std::string& sql,
                                       std::chrono::milliseconds elapsed, std::optional<std::uint64_t> rows,
                                       const std::optional<std::string>& error, bool save_to_history,
                                       const std::optional<std::string>& tab_id) {
  const UtcDateTime now = utc_now();
  Json entry = Json::object();
  entry["id"] = random_uuid_v4();
  entry["connectionId"] = connection_id;
  entry["tabId"] = tab_id ? Json(*tab_id) : Json(nullptr);
  entry["statement"] = sql;
  entry["statementType"] = std::string(statement_type_name(statement_type_of(sql)));
  entry["database"] = nullptr;
  entry["isError"] = error.has_value();
  entry["executionTimeMs"] = elapsed.count();
  entry["rowCount"] = rows ? Json(*rows) : Json(nullptr);
  entry["rowsAffected"] = nullptr;
  entry["errorMessage"] = error ? Json(*error) : Json(nullptr);
  // Stamped with the start, not the end: 250 ms recorded at 12:00:01.000 gives 12:00:00.750.
  entry["timestamp"] = utc_datetime_to_rfc3339(now - elapsed);
  // Sent before the save_to_history check, so statements kept out of history still reach
  // listeners. Without an emitter the event is skipped.
  if (auto emitter = pool_->emitter()) emitter->emit(AppEvent::ExecutionLogged, entry);
  if (!save_to_history) return;
  HistoryEntry row = history_entry_new(connection_id, sql);
  row.status = error ? HistoryStatus::Error : HistoryStatus::Success;
  row.duration_ms = elapsed.count();
  row.error_message = error;
  if (rows) row.rows_affected = static_cast<std::int64_t>(*rows);
  row.executed_at = now - elapsed;
  try {
    history_insert_entry(*storage_, row);
  } catch (const AppError& failure) {
    spdlog::warn("history row of connection {} not stored: {}", connection_id, app_error_fmt(failure));
    // No row was added, so listeners are not told to reload.
    return;
  }
  emit_history_updated(*pool_);
}

}  // namespace quillmere
