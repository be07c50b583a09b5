#pragma once

#include <memory>
#include <string>

#include "domain/ai/ai_provider.h"
#include "providers/ai/copilot/session_token.h"
#include "providers/support/http/http_client.h"

namespace quillmere {

// The client of GitHub Copilot's chat service (chat-completions format). The GitHub token is
// exchanged for a short-lived session token, cached per object (see SessionTokenCache) and sent
// as the bearer token. Safe to share between tasks: the cache has its own lock, held only while a
// token is obtained.
class CopilotProvider final : public AiProvider {
 public:
  // `api_url` is the Copilot API base; `source` says where the GitHub token is exchanged.
  CopilotProvider(SessionTokenSource source, std::string api_url);

  ChatResponse chat(std::vector<ChatMessage> messages, const std::string& model,
                    std::optional<std::uint32_t> max_tokens) override;
  StreamEnd chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                        std::optional<std::uint32_t> max_tokens, ChatSink sink,
                        StreamCancelled cancelled) override;
  ProviderTestResult test_connection() override;
  // The ids flagged for the model picker, in byte order.
  std::vector<std::string> list_models() override;
  AiProviderType provider_type() const override { return AiProviderType::GithubCopilot; }
  StreamEnd chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                   std::optional<std::uint32_t> max_tokens, std::vector<ToolDefinition> tools,
                                   ChatSink sink, StreamCancelled cancelled) override;

 private:
  std::vector<HttpHeader> api_headers(const std::string& session_token, bool with_body) const;

  SessionTokenSource source_;
  std::shared_ptr<SessionTokenCache> cache_;
  std::string api_url_;
};

}  // namespace quillmere
