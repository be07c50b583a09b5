/*
 * Maps provider types to texts and back; the reverse lookup relies on the name table following the
 * enumerators' order.
 */
#include "domain/ai/ai_provider_type.h"

#include <fmt/format.h>

#include "support/error/app_error.h"

namespace quillmere {

std::string_view ai_provider_type_as_str(AiProviderType type) { return json_enum_name(type); }

AiProviderType ai_provider_type_from_str(std::string_view text) {
  const auto& names = JsonEnumNames<AiProviderType>::names;
  // The index becomes the enumerator, so "google_ai" at index 2 gives GoogleAi.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (names[i] == text) return static_cast<AiProviderType>(i);
  }
  throw AppError(AppErrorKind::RES_007, fmt::format("Unknown provider type: {}", text));
}

}  // namespace quillmere
