#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "support/json/json.h"

namespace quillmere {

// A named statement parameter as the front end sends it; the name finds the parameter's column
// when the value is typed.
struct QueryParamInput {
  std::string name;
  Json value;

  bool operator==(const QueryParamInput&) const = default;
};

}  // namespace quillmere
