#pragma once

#include <cstdint>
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
// The `limit` newest entries of one connection, newest first.
std::vector<HistoryEntry> history_list_by_connection(Storage& storage, const std::string& connection_id,
                                                     std::uint64_t limit);
std::optional<HistoryEntry> history_find(Storage& storage, std::int64_t id);
HistoryStatistics history_statistics(Storage& storage, const std::string& connection_id);
// The number of rows removed (0 when there was none).
std::int64_t history_delete(Storage& storage, std::int64_t id);
std::int64_t history_clear_by_connection(Storage& storage, const std::string& connection_id);

}  // namespace quillmere
