#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/value_reader.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// Stored as "success", "error", "cancelled" and "timeout".
enum class HistoryStatus : std::uint8_t { Success = 0, Error = 1, Cancelled = 2, Timeout = 3 };

std::string_view history_status_text(HistoryStatus status);
// The stored word read back: "success", "cancelled" and "timeout" are themselves; any other text,
// "error" included, is an error (a row of an older or foreign writer still reads).
HistoryStatus history_status_from_text(std::string_view text);

// Requests name the status by its stored word, exactly.
template <>
struct JsonEnumNames<HistoryStatus> {
  static constexpr std::string_view names[] = {"success", "error", "cancelled", "timeout"};
};

// One executed statement as the query history records it.
struct HistoryEntry {
  std::optional<std::int64_t> id;  // absent until stored
  std::string connection_id;
  std::string sql;
  HistoryStatus status = HistoryStatus::Success;
  std::int64_t duration_ms = 0;
  std::optional<std::string> error_message;
  std::optional<std::int64_t> rows_affected;
  UtcDateTime executed_at{};  // when the statement started

  bool operator==(const HistoryEntry&) const = default;
};

// A successful entry started now, lasting 0 ms, with no error and no row count.
HistoryEntry history_entry_new(std::string connection_id, std::string sql);

}  // namespace quillmere
