#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The query commands of the editor: execute (plain, streamed over a channel, a statement batch),
// classify, explain, and the cancellation of running queries.
void register_query_commands(CommandTable& table);

}  // namespace quillmere::api
