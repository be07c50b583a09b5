#pragma once

#include "domain/assistant/conversation.h"
#include "services/assistant/chat_records.h"
#include "services/assistant/turn_answer.h"

namespace quillmere {

class Clock;
class Storage;

// What a turn writes to the application database, each step in one transaction of its own (what
// was committed before a later failure stays).

// The conversation a turn writes to: the request's, or a new one under a fresh id.
struct TurnConversation {
  SharedText id;
  bool created = false;
};
TurnConversation turn_conversation(const ChatRequest& request);

// The new conversation (when `conversation.created`) and the user's message.
void store_turn_question(Storage& storage, const Clock& clock, const TurnConversation& conversation,
                         const ChatRequest& request);

// The answer as the assistant's message (its blocks, when the tool loop gave some, with their
// text as the content), the conversation touched and a new one's title set. Answers the message.
ConversationMessage store_turn_answer(Storage& storage, const Clock& clock,
                                      const TurnConversation& conversation, const ChatRequest& request,
                                      TurnAnswer answer);

}  // namespace quillmere
