#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"

namespace quillmere {

// One model call with tools for the tool loop: the client, the model and the token limit of
// the turn.
class ProviderStreamer {
 public:
  ProviderStreamer(std::shared_ptr<AiProvider> provider, std::string model,
                   std::optional<std::uint32_t> max_tokens)
      : provider_(std::move(provider)), model_(std::move(model)), max_tokens_(max_tokens) {}

  // The client's chat_stream_with_tools, its outcome unchanged. Throws AI_009 without calling a
  // client that does not support tools; otherwise the client's AppError.
  StreamEnd stream(std::vector<ChatMessage> messages, std::vector<ToolDefinition> tools, ChatSink sink,
                   StreamCancelled cancelled) const;

 private:
  std::shared_ptr<AiProvider> provider_;
  std::string model_;
  std::optional<std::uint32_t> max_tokens_;
};

}  // namespace quillmere
