/*
 * Maps text to lower or upper case one code point at a time through the C library's wide-character
 * tables. Both public functions pass their mapping to map_code_points, which decodes, maps and
 * encodes again.
 */
#include "support/text/unicode_lower.h"

#include <locale.h>
#include <wctype.h>

#include <clocale>
#include <cstdint>
#include <cwctype>

#include "support/text/utf8_code_point.h"

namespace quillmere {

namespace {

// The C library's case tables, independent of the process's own locale.
locale_t utf8_locale() {
  // Created on first use and kept for the life of the process. newlocale gives a null locale when
  // C.UTF-8 is not available, and then only ASCII letters change case.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t lower(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + ('a' - 'A');
  if (cp < 0x80 || utf8_locale() == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale()));
}

char32_t upper(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - ('a' - 'A');
  if (cp < 0x80 || utf8_locale() == static_cast<locale_t>(0)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8_locale()));
}

template <class Map>
std::string map_code_points(std::string_view text, Map map) {
  std::string out;
  // Only a first guess, since a mapped character may take more or fewer bytes than the original.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [cp, length] = decode_utf8(text, pos);
    if (length == 0) {
      out += text[pos++];
      continue;
    }
    append_utf8(out, map(cp));
    pos += length;
  }
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) { return map_code_points(text, lower); }

std::string unicode_upper(std::string_view text) { return map_code_points(text, upper); }

}  // namespace quillmere
