#pragma once

#include <string>

#include "domain/ai/ai_provider.h"
#include "providers/support/http/http_client.h"

namespace quillmere {

// The client of the Google Gemini API under `api_url`. The key travels in the "x-goog-api-key"
// header, never in a URL, so it cannot surface in logs or error texts that show addresses.
// Immutable.
class GeminiProvider final : public AiProvider {
 public:
  GeminiProvider(std::string api_key, std::string api_url);

  ChatResponse chat(std::vector<ChatMessage> messages, const std::string& model,
                    std::optional<std::uint32_t> max_tokens) override;
  StreamEnd chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                        std::optional<std::uint32_t> max_tokens, ChatSink sink,
                        StreamCancelled cancelled) override;
  ProviderTestResult test_connection() override;
  // A refused listing answers the three fallback names.
  std::vector<std::string> list_models() override;
  AiProviderType provider_type() const override { return AiProviderType::GoogleAi; }
  StreamEnd chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                   std::optional<std::uint32_t> max_tokens, std::vector<ToolDefinition> tools,
                                   ChatSink sink, StreamCancelled cancelled) override;

 private:
  StreamEnd stream(const Json& body, const std::string& model, const ChatSink& sink,
                   const StreamCancelled& cancelled);
  HttpRequest models_request() const;

  std::string api_key_;
  std::string api_url_;
};

}  // namespace quillmere
