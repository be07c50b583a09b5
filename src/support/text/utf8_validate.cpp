/*
 * Scans a text for its first malformed UTF-8 sequence and describes it. Each lead byte sets the
 * length, the smallest code point allowed at that length and the first payload bits; the
 * continuation bytes fill in the rest.
 */
#include "support/text/utf8_validate.h"

#include <fmt/format.h>

namespace quillmere {

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    std::size_t valid = 1;
    for (; valid < length && i + valid < bytes.size(); ++valid) {
      const auto c = static_cast<unsigned char>(bytes[i + valid]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    // A text that ends inside a sequence is incomplete. A wrong byte in the middle reports how
    // many bytes fitted before it: E2 82 41 gives 2 bytes from index 0.
    if (valid < length) {
      if (i + valid >= bytes.size()) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", valid, i);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace quillmere
