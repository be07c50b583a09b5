#pragma once

#include "support/json/json.h"

namespace quillmere {

// Overwrites the bytes of every string value in `value`, however deep, with zeros (object keys
// are left: they name fields, they hold no secrets). For a parsed request once it is answered:
// its strings may be passwords, and freeing them would leave the bytes in memory.
void wipe_json_strings(Json& value) noexcept;

}  // namespace quillmere
