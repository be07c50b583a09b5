#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The data grid's row commands: listing pages, inserting, updating, deleting and editing cells.
void register_row_commands(CommandTable& table);

}  // namespace quillmere::api
