#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider_type.h"
#include "domain/ai/ai_stream_event.h"
#include "domain/ai/chat_message.h"

namespace quillmere {

// The whole reply of a plain chat call; `model` is the name the caller asked for.
struct ChatResponse {
  std::string content;
  std::string model;
  std::optional<TokenUsage> usage;
};

// The result of a connection test. A refused or failed exchange is a result, not an error.
struct ProviderTestResult {
  bool success = false;
  std::uint64_t response_time_ms = 0;
  std::optional<std::string> error;
};

// How a streaming call ended: the service finished the reply, or the caller abandoned it.
enum class StreamEnd { Completed, Abandoned };

// A client of one AI service, built by ai_provider_create for one command or assistant turn and
// shared by reference counting. Immutable (the Copilot client's session-token cache aside, which
// has its own lock), so its operations may run at once from several tasks. Every operation blocks
// the calling task until the service has answered and throws AppError of the AI category; a
// streaming call hands its events to the sink on the calling task before it returns, and events
// delivered before a failure stay delivered.
class AiProvider {
 public:
  virtual ~AiProvider() = default;

  virtual ChatResponse chat(std::vector<ChatMessage> messages, const std::string& model,
                            std::optional<std::uint32_t> max_tokens) = 0;
  virtual StreamEnd chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                std::optional<std::uint32_t> max_tokens, ChatSink sink,
                                StreamCancelled cancelled) = 0;
  // Never throws for a refused or failed exchange: that is a result with success false.
  virtual ProviderTestResult test_connection() = 0;
  virtual std::vector<std::string> list_models() = 0;
  virtual AiProviderType provider_type() const = 0;
  virtual bool supports_tools() const { return true; }
  virtual StreamEnd chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                           std::optional<std::uint32_t> max_tokens,
                                           std::vector<ToolDefinition> tools, ChatSink sink,
                                           StreamCancelled cancelled) = 0;
};

}  // namespace quillmere
