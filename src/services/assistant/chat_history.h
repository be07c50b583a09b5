#pragma once

#include <string>
#include <vector>

#include "domain/ai/chat_message.h"
#include "domain/assistant/conversation.h"

namespace quillmere {

// A provider message carrying `blocks`; its content is the texts of the Text blocks joined with
// "\n\n" (empty without one).
ChatMessage chat_message_from_blocks(std::string role, std::vector<ContentBlock> blocks);

// The history with, after each assistant answer whose tool calls have no result anywhere in it, a
// user message "synth-orphan-" + the answer's id holding one error result per such call (a turn
// stopped mid-loop leaves them, and providers refuse a call without its result). These messages are
// sent only, never stored.
std::vector<ConversationMessage> synthesize_orphan_results(const std::vector<ConversationMessage>& history,
                                                           UtcDateTime now);

// The stored messages as the provider saw them: an assistant answer of several tool-loop iterations
// is cut back into its alternating assistant (Text, ToolUse) and user (ToolResult) messages.
std::vector<ChatMessage> history_to_chat_messages(const std::vector<ConversationMessage>& history);

}  // namespace quillmere
