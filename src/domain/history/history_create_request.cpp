/*
 * Reads a history request sent by the front end and turns it into an entry ready to store.
 */
#include "domain/history/history_create_request.h"

#include "support/json/record_reader.h"

namespace quillmere {

HistoryCreateRequest JsonReader<HistoryCreateRequest>::read(const Json& node) {
  using R = HistoryCreateRequest;
  static constexpr auto reader = record_reader<R>(
      "HistoryCreateRequest", required_field<&R::connection_id>("connectionId"),
      required_field<&R::database>("database"), required_field<&R::query>("query"),
      optional_field<&R::execution_time>("executionTime"), optional_field<&R::row_count>("rowCount"),
      defaulted_field<&R::status>("status"), optional_field<&R::error>("error"));
  return reader.read(node);
}

HistoryEntry history_entry_from_request(const HistoryCreateRequest& request) {
  // The request carries no time of its own, so the entry is stamped at this call; its id stays
  // absent until it is stored.
  HistoryEntry entry = history_entry_new(request.connection_id, request.query);
  entry.status = request.status;
  // The entry's duration is not optional, so a missing time becomes 0 and looks the same as a
  // measured 0 ms. Row count and error stay absent when not given.
  entry.duration_ms = request.execution_time.value_or(0);
  entry.rows_affected = request.row_count;
  entry.error_message = request.error;
  return entry;
}

}  // namespace quillmere
