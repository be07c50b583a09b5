/*
 * Cuts long text at a character boundary and appends a mark with the kept and total byte counts.
 */
#include "support/text/truncate_marked.h"

#include <algorithm>

namespace quillmere {

std::string truncate_marked(std::string_view text, std::size_t limit) {
  return truncate_marked(text, limit, text.size());
}

std::string truncate_marked(std::string_view text, std::size_t limit, std::size_t total_bytes) {
  if (total_bytes <= text.size() && text.size() <= limit) return std::string(text);
  // The cut moves forward, so the kept part may pass the limit: "a€b" with a limit of 2 keeps the
  // four bytes of "a€".
  std::size_t cut = std::min(limit, text.size());
  // Continuation bytes (10xxxxxx) belong to the character begun before them.
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  std::string out(text.substr(0, cut));
  out += "\xE2\x80\xA6[truncated, " + std::to_string(cut) + " of " +
         std::to_string(std::max(total_bytes, text.size())) + " bytes]";
  return out;
}

}  // namespace quillmere
