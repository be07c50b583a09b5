#pragma once

#include <memory>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "domain/database/database_type.h"

namespace quillmere {

class CliToolManager;

// A new engine for the kind; the tool-driven engines keep the shared tool manager. Kinds without
// an engine of their own get the SQLite engine's answers with a check_support that refuses them.
// Never fails.
std::unique_ptr<BackupRestoreProvider> create_backup_provider(DatabaseType type,
                                                              std::shared_ptr<CliToolManager> cli_tools);

}  // namespace quillmere
