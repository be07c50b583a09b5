/*
 * Flattens a tool result to text, whichever alternative it holds.
 */
#include "domain/ai/chat_message.h"

namespace quillmere {

std::string tool_result_text(const ToolResultContent& content) {
  if (const auto* text = std::get_if<ToolResultText>(&content)) return text->text;
  // Invalid UTF-8 becomes U+FFFD here; the library's default handler would throw instead.
  return std::get<ToolResultJson>(content).value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillmere
