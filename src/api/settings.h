#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The user settings commands: settings_list, _get, _set, _set_many, _delete and _reset.
void register_settings_commands(CommandTable& table);

}  // namespace quillmere::api
