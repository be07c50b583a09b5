#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The encrypted transfer of connection lists: connections_export and connections_import.
void register_connection_transfer_commands(CommandTable& table);

}  // namespace quillmere::api
