#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/history/history_entry.h"
#include "support/json/value_reader.h"

namespace quillmere {

// An entry the front end made itself (`history_add_entry`). The database is only echoed in the
// reply; the table has no column for it.
struct HistoryCreateRequest {
  std::string connection_id;
  std::string database;
  std::string query;
  std::optional<std::int64_t> execution_time;
  std::optional<std::int64_t> row_count;
  HistoryStatus status = HistoryStatus::Success;
  std::optional<std::string> error;
};

// Object or array form; "status" absent means success, null or another word fails.
template <>
struct JsonReader<HistoryCreateRequest> {
  static HistoryCreateRequest read(const Json& node);
};

// The entry to store: made now, with the request's status, duration (0 when absent), row count
// and error text.
HistoryEntry history_entry_from_request(const HistoryCreateRequest& request);

}  // namespace quillmere
