#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The saved-query commands: listings and tree, create and update, the recent, favourite and
// folder lists, search, favourite, move, duplicate and delete.
void register_saved_query_commands(CommandTable& table);

// The folder commands of the saved-query tree.
void register_query_folder_commands(CommandTable& table);

}  // namespace quillmere::api
