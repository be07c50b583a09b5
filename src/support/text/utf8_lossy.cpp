/*
 * Repairs invalid UTF-8 and cuts text by character or byte count. The cutting functions return
 * views into the caller's text, while utf8_lossy builds a new string.
 */
#include "support/text/utf8_lossy.h"

#include "support/text/utf8_code_point.h"

namespace quillmere {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Well-formed runs are copied whole; only a bad byte breaks one.
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length =
        static_cast<unsigned char>(bytes[pos]) < 0x80 ? 1 : decode_utf8(bytes, pos).length;
    if (length == 0) {
      out.append(bytes.substr(run, pos - run));
      out.append("\xEF\xBF\xBD");
      // The next run starts after the bad byte, so a cut sequence such as E2 82 gives two
      // replacement characters, one for each byte.
      run = ++pos;
    } else {
      pos += length;
    }
  }
  out.append(bytes.substr(run));
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; seen < count && pos < text.size(); ++seen) {
    const std::size_t length = decode_utf8(text, pos).length;
    // A byte that does not decode counts as one character, which also keeps the loop moving.
    pos += length == 0 ? 1 : length;
  }
  return text.substr(0, pos);
}

std::string_view utf8_byte_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out, and a continuation byte there means a split character.
  // "a€" with a limit of 3 falls back to "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view utf8_suffix(std::string_view text, std::size_t count) {
  std::size_t pos = text.size();
  for (std::size_t seen = 0; seen < count && pos > 0; ++seen) {
    --pos;
    // Step back over continuation bytes to the lead byte of the character.
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  }
  return text.substr(pos);
}

}  // namespace quillmere
