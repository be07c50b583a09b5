/*
 * Fills the endpoint set from the build's constants; the initializer is positional, so its order
 * must match the field order of AiEndpoints exactly.
 */
#include "providers/ai/ai_endpoints.h"

#include "build_config.h"

namespace quillmere {

AiEndpoints default_ai_endpoints() {
  namespace b = build_config;
  return AiEndpoints{b::kOpenAiApiUrl, b::kOpenRouterApiUrl, b::kDeepSeekApiUrl,     b::kAnthropicApiUrl,
                     b::kGeminiApiUrl, b::kOllamaUrl,        b::kCopilotApiUrl,      b::kGithubApiUrl,
                     b::kGithubWebUrl, b::kCopilotSignupUrl, b::kGithubOauthClientId};
}

}  // namespace quillmere
