#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json/json.h"
#include "support/sql/statement_type.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// One executed statement as the execution log shows it (the "execution-log" event).
struct StatementResult {
  std::string id;
  std::string connection_id;
  std::optional<std::string> tab_id;
  std::string statement;
  StatementType statement_type = StatementType::Other;
  std::optional<std::string> database;
  bool is_error = false;
  std::optional<std::uint64_t> execution_time_ms;
  std::optional<std::int64_t> row_count;
  std::optional<std::uint64_t> rows_affected;
  std::optional<std::string> error_message;
  UtcDateTime timestamp{};

  bool operator==(const StatementResult&) const = default;
};

// A new entry for the statement: a random v4 id, the statement type of its first word, the
// current time, no error; the caller fills in the rest before it is sent.
StatementResult execution_log_entry_new(std::string connection_id, std::string sql,
                                        std::optional<std::string> database);

// The event's payload: "id", "connectionId", "tabId", "statement", "statementType", "database",
// "isError", "executionTimeMs", "rowCount", "rowsAffected", "errorMessage", "timestamp", in that
// order; absent optionals are null.
Json statement_result_to_json(const StatementResult& entry);

}  // namespace quillmere
