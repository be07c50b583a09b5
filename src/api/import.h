#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The import commands: imports_preview, imports_preview_sql, imports_from_csv, imports_from_json,
// imports_from_sql, imports_from_excel and imports_cancel.
void register_import_commands(CommandTable& table);

}  // namespace quillmere::api
