#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "support/json/json.h"

namespace quillmere {

// The generate body: "contents" (plain text parts, or the blocks mapped to parts when
// `with_blocks`), "systemInstruction" from the first system message, "generationConfig" when a
// maximum is given, "tools" when not empty.
Json build_gemini_body(const std::vector<ChatMessage>& messages, std::optional<std::uint32_t> max_tokens,
                       bool with_blocks, const std::vector<ToolDefinition>& tools);

// The state of one streamed reply.
struct GeminiStreamState {
  std::optional<std::string> finish_reason;
  std::optional<std::string> response_id;
  std::optional<TokenUsage> usage;
  std::uint32_t call_counter = 0;
  bool function_call_seen = false;
  bool finished = false;
};

// The events of one payload. A payload carrying "error" is the service failing inside the stream:
// AppError AI_005 with its message.
std::vector<AssistantStreamEvent> handle_gemini_chunk(GeminiStreamState& state, const Json& payload);
// The "done" event, once.
std::vector<AssistantStreamEvent> finish_gemini_stream(GeminiStreamState& state);

// The three "usageMetadata" counts.
TokenUsage read_gemini_usage(const Json& usage);

}  // namespace quillmere
