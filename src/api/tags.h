#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The connection tag commands: connections_tags_list, _get, _create, _update and _delete.
void register_tag_commands(CommandTable& table);

}  // namespace quillmere::api
