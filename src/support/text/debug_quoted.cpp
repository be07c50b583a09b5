/*
 * Turns arbitrary bytes into a quoted literal one code point at a time: decode_utf8 reads each,
 * short escapes cover the common controls, is_invisible picks what else is written in hexadecimal,
 * and append_utf8 copies the rest.
 */
#include "support/text/debug_quoted.h"

#include <charconv>
#include <cstdint>

#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

bool is_invisible(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB);
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    // An invalid byte reads as U+FFFD and is passed by itself.
    const Utf8CodePoint decoded = decode_utf8(s, pos);
    const char32_t cp = decoded.length == 0 ? char32_t{0xFFFD} : decoded.code_point;
    pos += decoded.length == 0 ? 1 : decoded.length;
    switch (cp) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (is_invisible(cp)) {
          char hex[16];
          const auto res = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16);
          out += "\\u{";
          out.append(hex, res.ptr);
          out += '}';
        } else {
          append_utf8(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quillmere
