#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The Redis key browser's, key editor's and publish/subscribe panel's commands.
void register_redis_commands(CommandTable& table);

}  // namespace quillmere::api
