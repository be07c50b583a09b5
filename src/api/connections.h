#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The commands of the connection catalogue: listing, reading, creating, editing, arranging and
// deleting connections and groups, their driver URL and the sample database.
void register_connection_commands(CommandTable& table);

}  // namespace quillmere::api
