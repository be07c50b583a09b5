#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The structure commands: capabilities per database kind, table structure, DDL texts and
// structure changes.
void register_structure_commands(CommandTable& table);

}  // namespace quillmere::api
