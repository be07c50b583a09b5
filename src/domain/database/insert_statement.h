#pragma once

#include <string>
#include <vector>

#include "domain/database/typed_param.h"

namespace quillmere {

// A multi-row INSERT: the statement, its parameters in placeholder order and the column each
// parameter goes into (same length and order as `params`).
struct InsertStatement {
  std::string sql;
  ParamList params;
  std::vector<std::string> param_columns;

  bool operator==(const InsertStatement&) const = default;
};

}  // namespace quillmere
