#pragma once

#include <optional>
#include <string>

#include "repositories/sqlite/storage.h"

namespace quillmere {

// Refuses a target folder that does not exist (QUERY_008 "Folder {} not found") before a saved
// query or folder is written into it; the foreign key would otherwise refuse it with SQLite's own
// text. No folder (the root) is always there.
void require_folder(const Storage::Lock& db, const std::optional<std::string>& folder_id);

}  // namespace quillmere
