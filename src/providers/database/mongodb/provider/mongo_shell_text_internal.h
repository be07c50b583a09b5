#pragma once

#include <string>

#include "support/json/json.h"

namespace quillmere {

// The shell text naming a collection: db.getCollection("name"), the name as a JSON string.
// QUERY_001 when the name is not valid UTF-8.
std::string mongo_shell_collection(const std::string& name);

// A value as compact JSON text for a shell command; VALID_001 naming `what` when it holds text
// that is not valid UTF-8.
std::string mongo_shell_json(const Json& value, const char* what);

}  // namespace quillmere
