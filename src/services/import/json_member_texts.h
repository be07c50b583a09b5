#pragma once

#include <string_view>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// For each item of a JSON import file (as parse_import_json_items lists them), an object of its
// members' texts as written, without the blanks between tokens: what a document column takes, so
// that a document's numbers keep every digit (2.50, integers beyond 64 bits) that a parsed value
// rounds through a double. Null for an item that is not an object. The text must have been
// accepted by parse_import_json_items.
std::vector<Json> json_member_texts(std::string_view text);

}  // namespace quillmere
