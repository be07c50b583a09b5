#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider_type.h"
#include "domain/ai/chat_message.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// The id is shared by the conversation and the messages read with it.
using SharedText = std::shared_ptr<const std::string>;

// One row of ai_conversations.
struct Conversation {
  SharedText id;
  AiProviderType provider_type = AiProviderType::OpenAi;
  std::string model;
  std::string title;
  std::optional<std::string> connection_id;
  std::optional<std::string> database;
  UtcDateTime created_at;
  UtcDateTime updated_at;
};

enum class MessageRole : std::uint8_t { User, Assistant, System };

std::string_view message_role_text(MessageRole role);

// One row of ai_messages. `blocks` absent: the row holds no blocks (NULL); an empty list is stored
// as "[]".
struct ConversationMessage {
  std::string id;
  SharedText conversation_id;
  MessageRole role = MessageRole::User;
  std::string content;
  std::optional<std::vector<ContentBlock>> blocks;
  UtcDateTime created_at;
};

}  // namespace quillmere
