#pragma once

#include <string>
#include <string_view>

#include "domain/ai/chat_message.h"
#include "support/json/json.h"

namespace quillmere {

struct ToolContext;

// What one tool call gives back to the model: a JSON value on success, a text with `is_error`
// set for every refusal and every port failure.
struct ToolOutcome {
  ToolResultContent content;
  bool is_error = false;
};

// The failure form every tool answers with: the message as text, `is_error` set.
ToolOutcome tool_failure(std::string message);
// A successful answer: the JSON value, `is_error` clear.
ToolOutcome tool_success(Json value);

// One read-only tool the assistant model may call. Tools hold no state and are shared between
// registries and threads.
class AssistantTool {
 public:
  virtual ~AssistantTool() = default;

  // The fixed name: the tool's registry key and the name the model calls it by.
  virtual std::string_view name() const = 0;
  // A new definition on every call, offered to the AI provider.
  virtual ToolDefinition definition() const = 0;
  // Runs one call with the model's input exactly as sent; blocks while a port works. Never
  // throws: bad input, a missing port, a refusal and a port's AppError all come back as a
  // failed outcome.
  virtual ToolOutcome execute(Json input, const ToolContext& context) const = 0;
};

}  // namespace quillmere
