#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// The result a tool call gave back: plain text or a JSON value.
struct ToolResultText {
  std::string text;
};
struct ToolResultJson {
  Json value;
};
using ToolResultContent = std::variant<ToolResultText, ToolResultJson>;

// The stored blocks of a conversation message. Assistant messages carry Text and ToolUse blocks,
// user messages Text and ToolResult blocks.
struct TextBlock {
  std::string text;
};
struct ToolUseBlock {
  std::string id;
  std::string name;
  Json input;
};
struct ToolResultBlock {
  std::string tool_use_id;
  ToolResultContent content;
  bool is_error = false;
};
using ContentBlock = std::variant<TextBlock, ToolUseBlock, ToolResultBlock>;

// One message of the conversation handed to a provider. A system prompt is the first message
// with role "system".
struct ChatMessage {
  std::string role;
  std::string content;
  std::optional<std::vector<ContentBlock>> content_blocks;
};

// A tool offered to the model; `input_schema` is a JSON schema object.
struct ToolDefinition {
  std::string name;
  std::string description;
  Json input_schema;
};

// A tool result as the text the chat protocols send: the text itself, or the compact JSON text.
std::string tool_result_text(const ToolResultContent& content);

}  // namespace quillmere
