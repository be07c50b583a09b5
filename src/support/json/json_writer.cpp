/*
 * Serialises a JSON value with the library's dump, where indent -1 means one line.
 */
#include "support/json/json_writer.h"

namespace quillmere {

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace quillmere
