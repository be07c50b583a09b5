#pragma once

#include <string>

#include "domain/ai/ai_provider.h"
#include "providers/support/http/http_client.h"

namespace quillmere {

// The client of the Anthropic Messages API: the key in "x-api-key", "/v1/messages" and
// "/v1/models" under `base_url`. Immutable.
class AnthropicProvider final : public AiProvider {
 public:
  AnthropicProvider(std::string api_key, std::string base_url);

  ChatResponse chat(std::vector<ChatMessage> messages, const std::string& model,
                    std::optional<std::uint32_t> max_tokens) override;
  StreamEnd chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                        std::optional<std::uint32_t> max_tokens, ChatSink sink,
                        StreamCancelled cancelled) override;
  ProviderTestResult test_connection() override;
  std::vector<std::string> list_models() override;
  AiProviderType provider_type() const override { return AiProviderType::Anthropic; }
  // A stream that ends without "message_stop" was cut short: AppError AI_005.
  StreamEnd chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                   std::optional<std::uint32_t> max_tokens, std::vector<ToolDefinition> tools,
                                   ChatSink sink, StreamCancelled cancelled) override;

 private:
  std::vector<HttpHeader> headers(bool with_body) const;

  std::string api_key_;
  std::string base_url_;
};

}  // namespace quillmere
