#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/history/history_entry.h"
#include "domain/history/history_item.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// Reads and deletions of the history table. Each takes the Storage lock for its whole length and
// throws AppError: SYS_004 for any SQLite failure (a row that cannot be read fails the whole
// listing), TX_002 / TX_003 for the delete transactions.

// The `limit` newest entries of every connection, newest first.
std::vector<HistoryEntry> history_list_recent(Storage& storage, std::uint64_t limit);
// One page of a connection's entries, newest first: `limit` entries after the `offset` newest.
std::vector<HistoryEntry> history_list_by_connection(Storage& storage, const std::string& connection_id,
                                                     std::uint64_t limit, std::uint64_t offset = 0);
// The `limit` newest entries of one connection whose statement `matches`, over its whole history.
std::vector<HistoryEntry> history_search_by_connection(Storage& storage, const std::string& connection_id,
                                                       const std::function<bool(const std::string&)>& matches,
                                                       std::uint64_t limit);
std::optional<HistoryEntry> history_find(Storage& storage, std::int64_t id);
HistoryStatistics history_statistics(Storage& storage, const std::string& connection_id);
// The number of rows removed (0 when there was none).
std::int64_t history_delete(Storage& storage, std::int64_t id);
std::int64_t history_clear_by_connection(Storage& storage, const std::string& connection_id);

}  // namespace quillmere
