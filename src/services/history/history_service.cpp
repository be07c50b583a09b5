/*
 * Answers history requests by passing them to the repository functions with the shared storage.
 * Two methods do more: search_by_connection supplies the match test, and add_entry masks secrets
 * before anything is stored.
 */
#include "services/history/history_service.h"

#include "repositories/history/history_insert.h"
#include "repositories/history/history_store.h"
#include "support/sql/redact_statement_secrets.h"
#include "support/text/unicode_lower.h"

namespace quillmere {

HistoryStatistics HistoryService::statistics(const std::string& connection_id) {
  return history_statistics(*storage_, connection_id);
}

std::vector<HistoryEntry> HistoryService::list_recent(std::uint64_t limit) {
  return history_list_recent(*storage_, limit);
}

std::vector<HistoryEntry> HistoryService::list_by_connection(const std::string& connection_id,
                                                             std::uint64_t limit, std::uint64_t offset) {
  return history_list_by_connection(*storage_, connection_id, limit, offset);
}

std::vector<HistoryEntry> HistoryService::search_by_connection(const std::string& connection_id,
                                                               const std::string& term, std::uint64_t limit) {
  // Folded once rather than for each statement. Both sides are lowered, so "SELECT" finds "select
  // 1"; an empty term matches every statement. The predicate holds `folded` by reference and must
  // not be kept beyond this call.
  const std::string folded = unicode_lower(term);
  return history_search_by_connection(
      *storage_, connection_id,
      [&folded](const std::string& sql) { return unicode_lower(sql).find(folded) != std::string::npos; },
      limit);
}

std::optional<HistoryEntry> HistoryService::get(std::int64_t id) { return history_find(*storage_, id); }

std::int64_t HistoryService::remove(std::int64_t id) { return history_delete(*storage_, id); }

std::int64_t HistoryService::clear_by_connection(const std::string& connection_id) {
  return history_clear_by_connection(*storage_, connection_id);
}

HistoryEntry HistoryService::add_entry(const HistoryEntry& entry) {
  // Entries the front end makes keep typed passwords out of the table as the recorder's do.
  HistoryEntry masked = entry;
  // The entry's dialect is not known here, so both texts are masked under SqlDialect::None.
  masked.sql = redact_statement_secrets(entry.sql, SqlDialect::None);
  // A database's error text can quote part of the statement, secrets included, so it is masked
  // too.
  if (entry.error_message)
    masked.error_message = redact_statement_secrets(*entry.error_message, SqlDialect::None);
  return history_insert_entry(*storage_, masked);
}

}  // namespace quillmere
