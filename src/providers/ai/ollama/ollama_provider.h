#pragma once

#include <string>

#include "domain/ai/ai_provider.h"
#include "providers/support/http/http_client.h"

namespace quillmere {

// The client of an Ollama server at `base_url`: "/api/chat" streamed as NDJSON, "/api/tags" for
// the models and the test. No key. Immutable.
class OllamaProvider final : public AiProvider {
 public:
  explicit OllamaProvider(std::string base_url);

  ChatResponse chat(std::vector<ChatMessage> messages, const std::string& model,
                    std::optional<std::uint32_t> max_tokens) override;
  StreamEnd chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                        std::optional<std::uint32_t> max_tokens, ChatSink sink,
                        StreamCancelled cancelled) override;
  ProviderTestResult test_connection() override;
  // A refused listing is the empty list.
  std::vector<std::string> list_models() override;
  AiProviderType provider_type() const override { return AiProviderType::Ollama; }
  StreamEnd chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                   std::optional<std::uint32_t> max_tokens, std::vector<ToolDefinition> tools,
                                   ChatSink sink, StreamCancelled cancelled) override;

 private:
  StreamEnd stream(const Json& body, const ChatSink& sink, const StreamCancelled& cancelled);

  std::string base_url_;
};

}  // namespace quillmere
