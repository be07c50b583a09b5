#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The backup engines' command-line tools: cli_configs_list, cli_configs_update,
// cli_tools_check_version, cli_tools_check_installed, cli_tools_download and
// cli_tools_download_status.
void register_backup_tool_commands(CommandTable& table);

}  // namespace quillmere::api
