#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/history/history_entry.h"
#include "support/json/json.h"

namespace quillmere {

// A history entry as the front end receives it.
struct HistoryItem {
  std::string id;  // the row id as decimal text
  std::string connection_id;
  std::string database;  // the table keeps none: empty unless the caller knows it
  std::string query;
  UtcDateTime executed_at{};
  std::optional<std::int64_t> row_count;
  std::optional<std::int64_t> execution_time;  // milliseconds
  HistoryStatus status = HistoryStatus::Success;
  std::optional<std::string> error;
};

// A stored entry (it has an id) with an empty database and its duration as the execution time.
HistoryItem history_item_from_entry(const HistoryEntry& entry);

// {"id", "connectionId", "database", "query", "executedAt", "rowCount"?, "executionTime"?, "status",
// "error"?}: the marked members are left out when absent, never null.
Json history_item_to_json(const HistoryItem& item);

// The figures of one connection's history.
struct HistoryStatistics {
  std::int64_t total_queries = 0;
  std::int64_t successful_queries = 0;
  std::int64_t failed_queries = 0;  // status error only; cancelled and timed-out runs count nowhere
  double average_execution_time = 0.0;
  double total_execution_time = 0.0;  // the average times the count, as the front end expects
};

// From the counts and the mean duration (none when the connection has no rows: 0.0).
HistoryStatistics history_statistics_new(std::int64_t total, std::int64_t successful, std::int64_t failed,
                                         std::optional<double> average);

// {"totalQueries", "successfulQueries", "failedQueries", "averageExecutionTime", "totalExecutionTime"};
// the two times always as floating-point numbers (150.0).
Json history_statistics_to_json(const HistoryStatistics& statistics);

}  // namespace quillmere
