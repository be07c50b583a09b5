#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// The text with every "%XX" (two hexadecimal digits) replaced by its byte; a "%" not followed by
// two hexadecimal digits is kept as it is.
std::string percent_decode(std::string_view text);

}  // namespace quillmere
