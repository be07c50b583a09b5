/*
 * Shapes stored history for the front end, both single entries and the figures of a connection. An
 * entry is first copied into an item, which renames some members and turns the id into text, and
 * the item is then rendered as JSON. The statistics take their counts and mean from the caller and
 * derive the total time from them.
 */
#include "domain/history/history_item.h"

#include <string>

#include "support/json/json_writer.h"

namespace quillmere {

HistoryItem history_item_from_entry(const HistoryEntry& entry) {
  HistoryItem item;
  // Row id 42 becomes "42"; an entry that was never stored gives an empty id.
  item.id = entry.id ? std::to_string(*entry.id) : std::string();
  item.connection_id = entry.connection_id;
  item.query = entry.sql;
  item.executed_at = entry.executed_at;
  item.row_count = entry.rows_affected;
  // The entry's duration has no absent state, so items made here carry an execution time even when
  // it is 0.
  item.execution_time = entry.duration_ms;
  item.status = entry.status;
  item.error = entry.error_message;
  return item;
}

Json history_item_to_json(const HistoryItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["connectionId"] = item.connection_id;
  out["database"] = item.database;
  out["query"] = item.query;
  out["executedAt"] = utc_datetime_to_rfc3339(item.executed_at);
  put_optional(out, "rowCount", item.row_count);
  put_optional(out, "executionTime", item.execution_time);
  out["status"] = std::string(history_status_text(item.status));
  put_optional(out, "error", item.error);
  return out;
}

HistoryStatistics history_statistics_new(std::int64_t total, std::int64_t successful, std::int64_t failed,
                                         std::optional<double> average) {
  HistoryStatistics statistics;
  statistics.total_queries = total;
  statistics.successful_queries = successful;
  statistics.failed_queries = failed;
  statistics.average_execution_time = average.value_or(0.0);
  // Derived from the mean, not summed: 4 queries averaging 37.5 ms give 150.0. Without a mean the
  // total is 0.0, whatever the count.
  statistics.total_execution_time = statistics.average_execution_time * static_cast<double>(total);
  return statistics;
}

Json history_statistics_to_json(const HistoryStatistics& statistics) {
  Json out = Json::object();
  out["totalQueries"] = statistics.total_queries;
  out["successfulQueries"] = statistics.successful_queries;
  out["failedQueries"] = statistics.failed_queries;
  out["averageExecutionTime"] = statistics.average_execution_time;
  out["totalExecutionTime"] = statistics.total_execution_time;
  return out;
}

}  // namespace quillmere
