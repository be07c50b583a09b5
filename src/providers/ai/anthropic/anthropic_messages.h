#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "support/json/json.h"

namespace quillmere {

// The Messages API body: "model", "messages", "max_tokens" (2048 when not given), "stream" when
// streaming, "system" (the last system message wins) and "tools" when not empty.
Json build_anthropic_body(const std::vector<ChatMessage>& messages, const std::string& model,
                          std::optional<std::uint32_t> max_tokens, bool stream,
                          const std::vector<ToolDefinition>& tools);

struct PendingToolUse {
  std::string id;
  std::string name;
  std::string input;  // the partial_json fragments so far
};

// The state of one streamed Messages reply.
struct AnthropicStreamState {
  std::optional<std::string> message_id;
  std::optional<TokenUsage> usage;
  std::map<std::uint64_t, PendingToolUse> pending_tool_uses;
  std::optional<StopReason> stop_reason;
  bool stopped = false;  // "message_stop" arrived
};

// The event of one payload, if any. An "error" event is the service failing inside the stream:
// AppError AI_005 with its message.
std::optional<AssistantStreamEvent> handle_anthropic_event(AnthropicStreamState& state, const Json& payload);

}  // namespace quillmere
