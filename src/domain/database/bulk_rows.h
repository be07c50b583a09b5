#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "domain/database/typed_param.h"

namespace quillmere {

// Rows for an engine's bulk path: a value for every column of every row, in column order.
struct BulkRows {
  std::string table;                 // the target as the engine's SQL names it: quoted, qualified
  std::vector<std::string> columns;  // the target columns, unquoted
  ParamList cells;                   // row after row, one cell per column; std::monostate is NULL
  ParamDescriptors descriptors;      // one per column, null where the column is not known

  std::size_t row_count() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
};

}  // namespace quillmere
