#pragma once

#include <optional>
#include <string>

#include "domain/database/typed_param.h"
#include "support/json/json.h"

namespace quillmere {

// What the conversion reads of a column's declared type name, worked out once per column so that
// converting many values of one column does not test the name again for each.
struct ParamColumnType {
  std::optional<std::string> type_name;  // none: the column's type is unknown
  bool json = false;
  bool boolean = false;
  bool integer = false;
  bool floating = false;
  bool numeric = false;
  bool uuid = false;
};
ParamColumnType classify_param_column_type(const std::optional<std::string>& type_name);

// One imported JSON value as the parameter to bind into a column of `type_name` (none: the
// column's type is unknown). Nothing means the value is written as the literal NULL and binds
// nothing. A value that does not fit the column throws IMPORT_001 (a text or number that does not
// convert) or RES_003 (nested arrays, objects, arrays into a non-array column).
std::optional<TypedParam> json_to_typed_param(const Json& value, const std::optional<std::string>& type_name);
// The same for a column classified beforehand.
std::optional<TypedParam> json_to_typed_param(const Json& value, const ParamColumnType& type);

}  // namespace quillmere
