#pragma once

#include <memory>

#include "domain/ai/ai_provider.h"
#include "domain/ai/ai_provider_config.h"
#include "providers/ai/ai_endpoints.h"

namespace quillmere {

class Clock;

// A new client for `config`, whose key and header values are already unsealed. Reads only the
// kind, the key, the base URL and (custom kind) the headers: openai, openrouter and deepseek
// always use their fixed endpoints; a custom header with an invalid name or value is left out.
// `clock` times the Copilot session tokens. Cannot fail.
std::shared_ptr<AiProvider> ai_provider_create(const AiProviderConfig& config, const AiEndpoints& endpoints,
                                               std::shared_ptr<const Clock> clock);

}  // namespace quillmere
