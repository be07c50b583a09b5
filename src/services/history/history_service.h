#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/history/history_entry.h"
#include "domain/history/history_item.h"

namespace quillmere {

class Storage;

// The query history behind the history commands. Holds only the application database; every
// operation takes its lock for its whole length and throws AppError (SYS_004 for SQLite failures,
// TX_002 / TX_003 for the write transactions). Thread-safe. Sends no event: "history-updated"
// belongs to the execution recorder.
class HistoryService {
 public:
  explicit HistoryService(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

  HistoryStatistics statistics(const std::string& connection_id);
  // Newest first; a limit above the signed 64-bit range fails with SYS_004.
  std::vector<HistoryEntry> list_recent(std::uint64_t limit);
  // One page of the connection's history: `limit` entries after the `offset` newest.
  std::vector<HistoryEntry> list_by_connection(const std::string& connection_id, std::uint64_t limit,
                                               std::uint64_t offset = 0);
  // The `limit` newest entries whose statement holds `term`, compared case-insensitively (Unicode),
  // over the connection's whole history.
  std::vector<HistoryEntry> search_by_connection(const std::string& connection_id, const std::string& term,
                                                 std::uint64_t limit);
  std::optional<HistoryEntry> get(std::int64_t id);
  // The number of rows removed.
  std::int64_t remove(std::int64_t id);
  std::int64_t clear_by_connection(const std::string& connection_id);
  // Stores the entry (no id yet), its statement and error text with secrets masked, and returns
  // it as stored with its new id; an unknown connection fails on the foreign key (SYS_004).
  HistoryEntry add_entry(const HistoryEntry& entry);

 private:
  std::shared_ptr<Storage> storage_;
};

}  // namespace quillmere
