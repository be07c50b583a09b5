#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// A text shown in the offer: trimmed of white space, not empty, at most `limit` code points and
// without control characters (below 32, DEL, 128 to 159). Nothing when it fails; a long text is
// never shortened.
std::optional<std::string> offer_display_text(std::string_view text, std::size_t limit);

// An RFC 3339 date-time in UTC ("Z", "+00:00" or "-00:00"; "T" in either case or a space; any
// fraction, which is dropped; a leap second reads as the second before it) as whole seconds since
// 1970. Nothing for another offset or another form. White space at both ends is ignored.
std::optional<std::int64_t> offer_end_seconds(std::string_view text);

}  // namespace quillmere
