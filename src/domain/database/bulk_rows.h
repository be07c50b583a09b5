#pragma once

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
};

// Rows as an engine's bulk path sends them: the statement and its data in pieces.
struct EncodedBulkRows {
  std::string statement;
  std::vector<std::string> pieces;
};

// Turns rows into what an engine's bulk path sends, binding each value as the engine's writes
// bind it. Needs neither the provider's lock nor a connection, and may be used from any thread,
// so rows are encoded while an earlier batch is being written. Throws the binding's errors.
class BulkRowsEncoder {
 public:
  virtual ~BulkRowsEncoder() = default;
  virtual EncodedBulkRows encode(const BulkRows& rows) const = 0;
};

}  // namespace quillmere
