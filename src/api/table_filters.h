#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The table filter state commands: table_filters_get, _save, _clear and _clear_by_connection.
void register_table_filter_commands(CommandTable& table);

}  // namespace quillmere::api
