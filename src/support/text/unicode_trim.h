#pragma once

#include <string_view>

namespace quillmere {

// True for the code points of Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` (UTF-8) without the white space at both ends; bytes that are not UTF-8 are kept.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace quillmere
