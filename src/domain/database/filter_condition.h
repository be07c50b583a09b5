#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/json/json.h"

namespace quillmere {

// One condition of a table filter, as the front end sends it and the filter store keeps it.
struct FilterCondition {
  // The unquoted column name.
  std::string column;
  // "IS NULL", "IN", "LIKE", a comparison operator, ...: passed on as received.
  std::string op;
  std::optional<Json> value;

  bool operator==(const FilterCondition&) const = default;
};

}  // namespace quillmere
