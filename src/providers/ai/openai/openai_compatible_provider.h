#pragma once

#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "providers/support/http/http_client.h"

namespace quillmere {

// The client of every service that speaks the chat-completions API (openai, openrouter, deepseek,
// custom): a bearer key, "/chat/completions" and "/models" under `base_url`. Immutable.
class OpenAiCompatibleProvider final : public AiProvider {
 public:
  // `default_headers` are sent with every request (the custom kind's headers), already checked.
  OpenAiCompatibleProvider(std::string api_key, std::string base_url, std::vector<HttpHeader> default_headers,
                           AiProviderType kind);

  ChatResponse chat(std::vector<ChatMessage> messages, const std::string& model,
                    std::optional<std::uint32_t> max_tokens) override;
  StreamEnd chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                        std::optional<std::uint32_t> max_tokens, ChatSink sink,
                        StreamCancelled cancelled) override;
  ProviderTestResult test_connection() override;
  std::vector<std::string> list_models() override;
  AiProviderType provider_type() const override { return kind_; }
  StreamEnd chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                   std::optional<std::uint32_t> max_tokens, std::vector<ToolDefinition> tools,
                                   ChatSink sink, StreamCancelled cancelled) override;

 private:
  StreamEnd stream(const Json& body, const ChatSink& sink, const StreamCancelled& cancelled);

  std::string api_key_;
  std::string base_url_;
  std::vector<HttpHeader> default_headers_;
  AiProviderType kind_;
};

}  // namespace quillmere
