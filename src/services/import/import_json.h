#pragma once

#include <string_view>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// The items of a JSON import file: the elements of a top-level array, or the one top-level
// object. Throws IMPORT_003 "Failed to parse JSON: {}" (nesting deeper than 128 levels included,
// which later copies and writes could not bear) and "JSON must be an array of objects or a single
// object".
std::vector<Json> parse_import_json_items(std::string_view text);

}  // namespace quillmere
