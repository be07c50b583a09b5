#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repositories/sqlite/storage.h"

namespace quillmere {

// One row of backup_history: a backup or restore that reached its engine.
struct BackupHistoryEntry {
  std::string id;
  std::string connection_id;
  std::string connection_name;
  std::string database_type;
  std::string operation;  // "backup" or "restore"
  std::string file_path;
  std::optional<std::int64_t> file_size;
  std::int64_t duration_ms = 0;
  std::string status;  // "success", "failed" or "cancelled"
  std::optional<std::string> error_message;
  std::string created_at;  // RFC 3339, "+00:00"
};

// Writes the row in its own transaction. Throws AppError: TX_002 / TX_003 for begin and commit,
// SYS_003 "Failed to save backup history: {}" for the insert.
void insert_backup_history(Storage& storage, const BackupHistoryEntry& entry);

// At most `limit` rows, newest first, of one connection or of all. Throws AppError SYS_003.
std::vector<BackupHistoryEntry> list_backup_history(Storage& storage,
                                                    const std::optional<std::string>& connection_id,
                                                    std::uint32_t limit);

}  // namespace quillmere
