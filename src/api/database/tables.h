#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The table commands: listing, information, estimated counts, short schemas, statistics and the
// table operations (rename, drop, truncate).
void register_table_commands(CommandTable& table);

}  // namespace quillmere::api
