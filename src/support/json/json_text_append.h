#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

// Writers that append JSON text to `out`, byte for byte as the compact document writer
// (to_compact_json) writes the same value: control characters escaped, non-ASCII as UTF-8, bytes
// that are not UTF-8 replaced by U+FFFD. append_json_string answers whether the text went in as
// it is, between its quotes.
bool append_json_string(std::string& out, std::string_view text);
// How a string's JSON text holds it: as it is, with escapes only (undoing them gives the text
// back), or with bytes that were not UTF-8 replaced (the text cannot be read back from it).
enum class JsonStringForm : std::uint8_t { AsIs, Escaped, Replaced };
JsonStringForm append_json_string_form(std::string& out, std::string_view text);
// A whole number's decimal digits, as the document writer writes them.
template <std::integral Integer>
void append_json_integer(std::string& out, Integer value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
// Non-finite values are written as null, as the document writer does.
void append_json_double(std::string& out, double value);
void append_json_value(std::string& out, const Json& value);

// Appends valid JSON text without the blanks and line breaks between its tokens, so a server's
// JSON fits in one line unchanged otherwise (key order, duplicate keys and number digits as sent).
void append_compact_json_text(std::string& out, std::string_view json_text);

}  // namespace quillmere
