#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "domain/assistant/conversation.h"
#include "services/assistant/turn_tools.h"

namespace quillmere {

// What the model is sent: the system prompt (with the database kind's notes when tools are
// offered), then the conversation's history.
std::vector<ChatMessage> turn_messages(const ChatRequest& request, const std::optional<TurnTools>& tools,
                                       const std::vector<ConversationMessage>& history);

// The model's answer: one call without tools, the tool loop with them, abandoned when `token`
// fires. A failure is announced by an error event on `events`, then thrown.
TurnAnswer call_turn_model(const ChatTurnServices& services, const ChatRequest& request,
                           const std::optional<TurnTools>& tools, std::shared_ptr<AiProvider> client,
                           std::vector<ChatMessage> messages, const CancelToken& token,
                           const TurnEvents& events);

}  // namespace quillmere
