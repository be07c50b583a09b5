#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The chat turn and the schema context it is given: assistant_chat_send,
// assistant_schema_context_get.
void register_assistant_chat_commands(CommandTable& table);

}  // namespace quillmere::api
