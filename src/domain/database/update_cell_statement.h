#pragma once

#include <string>
#include <vector>

#include "domain/database/query_param_input.h"

namespace quillmere {

// A single-cell update: the statement and its parameters in placeholder order ("value", then
// "id").
struct UpdateCellStatement {
  std::string sql;
  std::vector<QueryParamInput> params;

  bool operator==(const UpdateCellStatement&) const = default;
};

}  // namespace quillmere
