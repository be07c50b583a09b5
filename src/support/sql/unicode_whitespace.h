#pragma once

#include <cstddef>
#include <string_view>

namespace quillmere {

// The byte length of the Unicode white-space character (the White_Space property: ASCII tab to
// carriage return, space, NEL, no-break space and the other space separators) that starts at
// pos in UTF-8 text, or 0 when none starts there.
std::size_t unicode_whitespace_length(std::string_view text, std::size_t pos);

// The text without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quillmere
