#pragma once

#include <string>
#include <vector>

#include "domain/assistant/conversation.h"
#include "services/assistant/chat_records.h"

namespace quillmere {

class Clock;
class Storage;

// What a turn reads of the application database.

// The conversation the request continues, checked before anything is stored or sent: RES_001
// when no conversation has the id, the scope errors when it belongs to another connection or
// database. A request that starts a conversation passes.
void check_turn_conversation(Storage& storage, const ChatRequest& request);

// The conversation's messages as the model is sent them: a tool call left without its result
// gets one saying so.
std::vector<ConversationMessage> load_turn_history(Storage& storage, const Clock& clock,
                                                   const std::string& conversation_id);

}  // namespace quillmere
