#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// A conversation's title from its first message: trimmed (Unicode white space); longer than 50
// bytes, the longest prefix of at most 50 bytes that ends on a character boundary, then "...".
std::string make_conversation_title(std::string_view message);

}  // namespace quillmere
