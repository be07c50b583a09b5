#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The backup commands: backups_start, restores_start, backups_cancel and backups_history_list.
void register_backup_restore_commands(CommandTable& table);

}  // namespace quillmere::api
