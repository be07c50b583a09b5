#include "support/json/json_escape.h"

#include "support/text/hex_digit.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Four hexadecimal digits at `at`, moving past them.
JsonEscapeFault read_unit(std::string_view text, std::size_t& at, char32_t& unit) {
  // `at` must not be past the end of the text, or this unsigned subtraction would wrap and the
  // check would pass.
  if (text.size() - at < 4) {
    at = text.size();
    return JsonEscapeFault::EndOfText;
  }
  unit = 0;
  bool digits = true;
  // The loop runs on after a bad digit so that `at` ends past all four characters. The bad digit
  // counts as 0, and the unit means nothing once Invalid is returned.
  for (std::size_t end = at + 4; at < end; ++at) {
    const int digit = hex_value(text[at]);
    digits = digits && digit >= 0;
    unit = unit * 16 + static_cast<char32_t>(digit < 0 ? 0 : digit);
  }
  return digits ? JsonEscapeFault::None : JsonEscapeFault::Invalid;
}

// The "\u" that must follow a high surrogate.
JsonEscapeFault read_partner_lead(std::string_view text, std::size_t& at) {
  for (const char expected : {'\\', 'u'}) {
    if (at == text.size()) return JsonEscapeFault::EndOfText;
    // The position moves before the comparison, so a refused character is already behind `at`.
    if (text[at++] != expected) return JsonEscapeFault::UnpairedHigh;
  }
  return JsonEscapeFault::None;
}

}  // namespace

std::optional<char> json_single_escape(char escaped) {
  switch (escaped) {
    case '"':
    case '\\':
    case '/':
      return escaped;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

JsonEscapeFault read_json_escape(std::string_view text, std::size_t& at, std::string* out) {
  if (at == text.size()) return JsonEscapeFault::EndOfText;
  const char escaped = text[at++];
  if (escaped != 'u') {
    const std::optional<char> byte = json_single_escape(escaped);
    if (!byte) return JsonEscapeFault::Invalid;
    if (out != nullptr) *out += *byte;
    return JsonEscapeFault::None;
  }
  char32_t first = 0;
  if (const JsonEscapeFault fault = read_unit(text, at, first); fault != JsonEscapeFault::None) return fault;
  if (is_low_surrogate(first)) return JsonEscapeFault::LoneSurrogate;
  char32_t code_point = first;
  if (is_high_surrogate(first)) {
    char32_t second = 0;
    JsonEscapeFault fault = read_partner_lead(text, at);
    if (fault == JsonEscapeFault::None) fault = read_unit(text, at, second);
    if (fault != JsonEscapeFault::None) return fault;
    if (!is_low_surrogate(second)) return JsonEscapeFault::LoneSurrogate;
    // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code_point = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }
  if (out != nullptr) append_utf8(*out, code_point);
  return JsonEscapeFault::None;
}

}  // namespace quillmere
