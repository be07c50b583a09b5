#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Appends compact JSON text (a document cell as the engine gave it) in the pretty form of the
// JSON export, two spaces per level, its first level at `indent` spaces. Numbers and strings are
// copied as written, so a document's digits (2.50, integers beyond 64 bits) are not rounded
// through a double; members keep their order. The text must be valid JSON.
void append_pretty_json_text(std::string& out, std::string_view text, std::size_t indent);

}  // namespace quillmere
