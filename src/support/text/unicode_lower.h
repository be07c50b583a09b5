#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// The text with every character lower-cased by the Unicode simple case mapping; bytes that are
// not UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

// The same with every character upper-cased.
std::string unicode_upper(std::string_view text);

}  // namespace quillmere
