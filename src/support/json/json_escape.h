#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The byte a one-character JSON escape stands for: 'b', 'f', 'n', 'r' and 't' their control
// characters, '"', '\\' and '/' themselves; nothing for any other character ('u' included).
std::optional<char> json_single_escape(char escaped);

// Why JSON refuses an escape in a string.
enum class JsonEscapeFault : std::uint8_t {
  None,
  EndOfText,      // the text ends inside the escape
  Invalid,        // no JSON escape, or a \u without four hexadecimal digits
  LoneSurrogate,  // a low surrogate first, or a high one whose partner is no low surrogate
  UnpairedHigh,   // a high surrogate not followed by "\u"
};

// Reads one escape of a JSON string strictly; `at` is just past its backslash. On success the
// character is appended to `out` (when given) as UTF-8, a surrogate pair as its one code point, and
// `at` is past the escape. On a fault nothing is appended and `at` is past the character or the four
// digits that were refused, or at the end of the text for an escape cut short.
JsonEscapeFault read_json_escape(std::string_view text, std::size_t& at, std::string* out);

}  // namespace quillmere
