#pragma once

#include <string_view>

#include "domain/ai/ai_provider_type.h"

namespace quillmere {

// Refuses a key that plainly belongs to another service (by the prefixes the services publish),
// with AppError AI_011 naming what it looks like. An empty key passes; ollama and custom keys are
// never checked. `key` is taken trimmed.
void validate_api_key_format(AiProviderType kind, std::string_view key);

}  // namespace quillmere
