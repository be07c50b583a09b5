#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The backup commands: the jobs (backups_start, restores_start, backups_cancel,
// backups_history_list), the engines' answers (backup_support, backup_capabilities_list) and the
// databases of a server (cli_databases_list, cli_databases_create).
void register_backup_restore_commands(CommandTable& table);

}  // namespace quillmere::api
