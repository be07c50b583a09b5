#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Nothing when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); otherwise a description of the first invalid sequence and its byte offset.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace quillmere
