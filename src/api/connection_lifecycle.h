#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The connection lifecycle commands: connect, disconnect, reconnect, runtime passwords, tests,
// database switching, activation and the runtime-state queries.
void register_connection_lifecycle_commands(CommandTable& table);

}  // namespace quillmere::api
