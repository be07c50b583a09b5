/*
 * Chooses and builds the client for a configured provider. ai_provider_create switches on the
 * provider type; four of the kinds share one OpenAI-compatible class through openai_like,
 * differing in base URL and, for the custom kind, extra headers. The others get a class of their
 * own. Only the custom, Anthropic and Ollama kinds let the config's base URL replace the endpoint.
 */
#include "providers/ai/ai_provider_factory.h"

#include <algorithm>
#include <cctype>

#include "providers/ai/anthropic/anthropic_provider.h"
#include "providers/ai/copilot/copilot_provider.h"
#include "providers/ai/google/gemini_provider.h"
#include "providers/ai/ollama/ollama_provider.h"
#include "providers/ai/openai/openai_compatible_provider.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

// Header names are equal whatever their case, so X-Id matches x-id. The casts matter, as tolower
// on a negative char is undefined.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The valid pairs in the map's order; a later pair replaces an earlier one of the same name.
std::vector<HttpHeader> custom_headers(const std::map<std::string, std::string>& headers) {
  std::vector<HttpHeader> out;
  for (const auto& [name, value] : headers) {
    HttpHeader header{name, value};
    if (!http_header_is_valid(header)) continue;
    // The map holds X-Id and x-id as two keys, with upper case sorted first. The later x-id takes
    // over the slot, name and value, so one header remains, in the first one's place.
    const auto same =
        std::find_if(out.begin(), out.end(), [&](const HttpHeader& h) { return same_name(h.name, name); });
    if (same != out.end()) {
      *same = std::move(header);
    } else {
      out.push_back(std::move(header));
    }
  }
  return out;
}

std::shared_ptr<AiProvider> openai_like(const AiProviderConfig& config, std::string base_url,
                                        std::vector<HttpHeader> headers = {}) {
  return std::make_shared<OpenAiCompatibleProvider>(config.api_key, std::move(base_url), std::move(headers),
                                                    config.provider_type);
}

}  // namespace

std::shared_ptr<AiProvider> ai_provider_create(const AiProviderConfig& config, const AiEndpoints& endpoints,
                                               std::shared_ptr<const Clock> clock) {
  switch (config.provider_type) {
    case AiProviderType::OpenAi:
      return openai_like(config, endpoints.openai);
    case AiProviderType::OpenRouter:
      return openai_like(config, endpoints.openrouter);
    case AiProviderType::DeepSeek:
      return openai_like(config, endpoints.deepseek);
    case AiProviderType::Custom:
      return openai_like(config, config.base_url.empty() ? endpoints.openai : config.base_url,
                         custom_headers(config.custom_headers));
    // Key and URL are trimmed of Unicode whitespace here; the other kinds hand them on as they
    // are.
    case AiProviderType::Anthropic:
      return std::make_shared<AnthropicProvider>(std::string(trim_unicode_whitespace(config.api_key)),
                                                 config.base_url.empty()
                                                     ? endpoints.anthropic
                                                     : std::string(trim_unicode_whitespace(config.base_url)));
    case AiProviderType::GoogleAi:
      return std::make_shared<GeminiProvider>(config.api_key, endpoints.gemini);
    // github_api must end without a slash, since the token path is appended as it stands.
    case AiProviderType::GithubCopilot:
      return std::make_shared<CopilotProvider>(
          SessionTokenSource{endpoints.github_api + "/copilot_internal/v2/token", endpoints.copilot_signup,
                             config.api_key, std::move(clock)},
          endpoints.copilot_api);
    case AiProviderType::Ollama:
      return std::make_shared<OllamaProvider>(config.base_url.empty() ? endpoints.ollama : config.base_url);
  }
  // Reached only by a value outside the listed kinds, which is treated like OpenAI so that the
  // caller still receives a client.
  return openai_like(config, endpoints.openai);
}

}  // namespace quillmere
