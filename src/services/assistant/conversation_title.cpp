/*
 * Shortens a chat message to a title by stepping back from a byte limit to the start of a UTF-8
 * character.
 */
#include "services/assistant/conversation_title.h"

#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

constexpr std::size_t kTitleBytes = 50;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string make_conversation_title(std::string_view message) {
  const std::string_view trimmed = trim_unicode_whitespace(message);
  if (trimmed.size() <= kTitleBytes) return std::string(trimmed);
  // If a two-byte character sits at bytes 49 and 50, byte 50 is a continuation byte, so end drops
  // to 49 and the whole character is left out.
  std::size_t end = kTitleBytes;
  while (end > 0 && is_continuation_byte(trimmed[end])) --end;
  return std::string(trimmed.substr(0, end)) + "...";
}

}  // namespace quillmere
