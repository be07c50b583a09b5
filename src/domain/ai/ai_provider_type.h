#pragma once

#include <cstdint>
#include <string_view>

#include "support/json/value_reader.h"

namespace quillmere {

// The kind of an AI service; the number is stored nowhere, the text is (ai_provider_configs,
// ai_conversations, JSON).
enum class AiProviderType : std::uint8_t {
  OpenAi,
  Anthropic,
  GoogleAi,
  OpenRouter,
  DeepSeek,
  GithubCopilot,
  Ollama,
  Custom,
};

template <>
struct JsonEnumNames<AiProviderType> {
  static constexpr std::string_view names[] = {"openai",   "anthropic",      "google_ai", "openrouter",
                                               "deepseek", "github_copilot", "ollama",    "custom"};
};

std::string_view ai_provider_type_as_str(AiProviderType type);
// Exactly one of the eight texts, case-sensitive; otherwise AppError RES_007
// "Unknown provider type: {}".
AiProviderType ai_provider_type_from_str(std::string_view text);

}  // namespace quillmere
