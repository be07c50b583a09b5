#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The schema cache commands: read, refresh and clear whole database schemas.
void register_schema_commands(CommandTable& table);

}  // namespace quillmere::api
