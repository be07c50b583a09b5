#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quillmere {

// The one JSON type of the core. Ordered, so records keep the member order they are written in.
using Json = nlohmann::ordered_json;

}  // namespace quillmere
