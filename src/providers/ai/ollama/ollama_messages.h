#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "support/json/json.h"

namespace quillmere {

// The conversion with content blocks: assistant tool calls as {"function": {"name",
// "arguments"}}, tool results as "tool" messages named after their call when it is known.
std::vector<Json> to_ollama_messages(const std::vector<ChatMessage>& messages);
std::vector<Json> to_ollama_plain_messages(const std::vector<ChatMessage>& messages);

// {"model", "messages", "stream", "options": {"num_predict"} when a maximum is given, "tools" when
// not empty}.
Json build_ollama_request_body(const std::string& model, std::vector<Json> messages, bool stream,
                               std::optional<std::uint32_t> max_tokens,
                               const std::vector<ToolDefinition>& tools);

struct OllamaStreamState {
  std::optional<TokenUsage> usage;
  bool saw_tool_call = false;
  bool finished = false;
  std::uint32_t generated_id_count = 0;
};

// The events of one NDJSON line. A line carrying "error" is the server failing inside the stream:
// AppError AI_005 with its message.
std::vector<AssistantStreamEvent> handle_ollama_line(OllamaStreamState& state, const Json& line);
std::vector<AssistantStreamEvent> finish_ollama_stream(OllamaStreamState& state);

}  // namespace quillmere
