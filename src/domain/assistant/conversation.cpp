/*
 * Turns message roles into fixed lowercase texts.
 */
#include "domain/assistant/conversation.h"

namespace quillmere {

std::string_view message_role_text(MessageRole role) {
  switch (role) {
    case MessageRole::User:
      return "user";
    case MessageRole::Assistant:
      return "assistant";
    case MessageRole::System:
      return "system";
  }
  // Only a value outside the enumerators gets here, and it counts as user.
  return "user";
}

}  // namespace quillmere
