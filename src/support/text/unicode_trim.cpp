/*
 * Trims white space by decoding inward from each end; the result is a view into the caller's text,
 * so no bytes are copied.
 */
#include "support/text/unicode_trim.h"

#include "support/text/utf8_code_point.h"

namespace quillmere {

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8CodePoint next = decode_utf8(text, begin);
    if (next.length == 0 || !is_unicode_white_space(next.code_point)) break;
    begin += next.length;
  }
  std::size_t end = text.size();
  // Walk back to the lead byte of the last code point.
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const Utf8CodePoint last = decode_utf8(text, lead);
    // The sequence must end exactly at `end`. In "a", 0x20, 0x80 the walk back reaches the space,
    // which decodes to one byte against a span of two, so trimming stops and the stray byte is
    // kept.
    if (last.length != end - lead || !is_unicode_white_space(last.code_point)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quillmere
