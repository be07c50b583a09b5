#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The text with every "%XX" (two hexadecimal digits) replaced by its byte; a "%" not followed by
// two hexadecimal digits is kept as it is.
std::string percent_decode(std::string_view text);

// The same decoding for texts that must be well formed: none when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace quillmere
