#pragma once

#include <string_view>

namespace quillmere {

// Whether an object anywhere in the JSON text `json_text` names one key twice (compared after
// unescaping). Such a document read as a JSON value keeps only one of the members, so it is shown
// as its text. Text that is not JSON is read as far as it is JSON. Never throws but for memory.
bool json_has_repeated_keys(std::string_view json_text);

}  // namespace quillmere
