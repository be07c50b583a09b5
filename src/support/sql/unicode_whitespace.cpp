/*
 * Recognises white space directly on UTF-8 bytes, without decoding code points. Trimming calls the
 * length function repeatedly, where 0 means both "not white space" and "end of text", which stops
 * the leading loop.
 */
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

std::size_t unicode_whitespace_length(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n) return 0;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && pos + 1 < n && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  // The one- and two-byte forms are tested above, so they still match in the last two bytes.
  if (pos + 2 >= n) return 0;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80) {
    const unsigned char l = b(2);
    if ((l >= 0x80 && l <= 0x8a) || l == 0xa8 || l == 0xa9 || l == 0xaf) return 3;
  }
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t len = unicode_whitespace_length(text, begin)) begin += len;
  // Scanning forward keeps multi-byte characters whole; the end is the last non-space seen.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    if (std::size_t len = unicode_whitespace_length(text, pos)) {
      pos += len;
    } else {
      // Stepping by single bytes works because no white-space sequence starts with a continuation
      // byte. For " a b " begin is 1 and end 4.
      ++pos;
      end = pos;
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace quillmere
