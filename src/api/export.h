#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The export commands: exports_query, exports_cancel, exports_table, exports_tables and
// exports_database.
void register_export_commands(CommandTable& table);

}  // namespace quillmere::api
