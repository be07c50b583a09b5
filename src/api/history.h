#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The query history commands: list, search, count, delete, clear and add entries.
void register_history_commands(CommandTable& table);

}  // namespace quillmere::api
