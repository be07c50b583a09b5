#include "domain/history/history_entry.h"

namespace quillmere {

std::string_view history_status_text(HistoryStatus status) {
  switch (status) {
    case HistoryStatus::Success: return "success";
    case HistoryStatus::Error: return "error";
    case HistoryStatus::Cancelled: return "cancelled";
    case HistoryStatus::Timeout: return "timeout";
  }
  return "error";
}

HistoryEntry history_entry_new(std::string connection_id, std::string sql) {
  HistoryEntry entry;
  entry.connection_id = std::move(connection_id);
  entry.sql = std::move(sql);
  entry.executed_at = utc_now();
  return entry;
}

}  // namespace quillmere
