#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// The text as a quoted string literal in which nothing invisible can hide: double quotes around
// it, backslash escapes for the quote, the backslash, NUL, tab, carriage return and line feed,
// \u{hex} for the other control and format characters, every other character as itself (an
// invalid UTF-8 byte as U+FFFD).
std::string debug_quoted(std::string_view text);

}  // namespace quillmere
