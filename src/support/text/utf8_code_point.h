#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/text/byte_words.h"

namespace quillmere {

// One code point read from UTF-8 bytes; length 0 when the bytes there are not well-formed UTF-8
// (a bad lead or continuation byte, a cut sequence, an overlong form, a surrogate, past U+10FFFF).
struct Utf8CodePoint {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Inline: the callers walk whole texts a code point at a time.
inline Utf8CodePoint decode_utf8(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > bytes.size()) return {};
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

// Strict UTF-8 throughout: the rules of decode_utf8.
// Nearly every text is ASCII: its bytes are passed eight at a time, and the full check starts at
// the first byte that is not ASCII.
inline bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = byte_words::ascii_prefix_end(bytes); pos < bytes.size();) {
    const std::size_t length = decode_utf8(bytes, pos).length;
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace quillmere
