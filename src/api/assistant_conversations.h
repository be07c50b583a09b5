#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The stored conversations and the running chat streams: assistant_conversations_list,
// assistant_conversations_messages_list, assistant_conversations_delete, assistant_streams_cancel.
void register_assistant_conversation_commands(CommandTable& table);

}  // namespace quillmere::api
