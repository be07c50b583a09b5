/*
 * Converts history statuses to and from their stored words and starts new entries with default
 * outcomes.
 */
#include "domain/history/history_entry.h"

namespace quillmere {

std::string_view history_status_text(HistoryStatus status) {
  switch (status) {
    case HistoryStatus::Success:
      return "success";
    case HistoryStatus::Error:
      return "error";
    case HistoryStatus::Cancelled:
      return "cancelled";
    case HistoryStatus::Timeout:
      return "timeout";
  }
  // Reached only by a value outside the enumeration; it is written as an error, matching the
  // fallback used when reading.
  return "error";
}

HistoryStatus history_status_from_text(std::string_view text) {
  if (text == "success") return HistoryStatus::Success;
  if (text == "cancelled") return HistoryStatus::Cancelled;
  if (text == "timeout") return HistoryStatus::Timeout;
  return HistoryStatus::Error;
}

HistoryEntry history_entry_new(std::string connection_id, std::string sql) {
  // The defaults already describe a success of 0 ms without an id, so only three members need
  // setting.
  HistoryEntry entry;
  entry.connection_id = std::move(connection_id);
  entry.sql = std::move(sql);
  entry.executed_at = utc_now();
  return entry;
}

}  // namespace quillmere
