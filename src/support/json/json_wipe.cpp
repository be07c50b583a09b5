/*
 * Recurses through arrays and object members by reference, so wipe_text gets the tree's own
 * strings, not copies.
 */
#include "support/json/json_wipe.h"

#include <nlohmann/json.hpp>

#include "support/crypto/secret_text.h"

namespace quillmere {

void wipe_json_strings(Json& value) noexcept {
  if (value.is_string()) {
    wipe_text(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (Json& item : value) wipe_json_strings(item);
  }
}

}  // namespace quillmere
