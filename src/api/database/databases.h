#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The database browser's commands: listing, information, the overview, and creating, renaming
// and dropping databases.
void register_database_commands(CommandTable& table);

}  // namespace quillmere::api
