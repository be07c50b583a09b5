#pragma once

#include <string>

#include "support/json/json.h"

namespace quillmere {

// How a value is named in reader messages: integer `5`, floating point `5.5`, string "x",
// boolean `true`, null, sequence, map. Floats use the shortest digits that read back exactly
// ("5.0", "1e100", "1.5e-7"); strings are quoted with control and format characters escaped.
std::string describe_json_value(const Json& node);

}  // namespace quillmere
