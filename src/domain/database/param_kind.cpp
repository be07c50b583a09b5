/*
 * Looks a kind's name up by using its enum code as the index into a constant table, one table per
 * spelling.
 */
#include "domain/database/param_kind.h"

#include <array>

namespace quillmere {

std::string_view param_kind_json_name(ParamKind kind) {
  // Must stay in enum order: Decimal is 6 and reads the seventh entry.
  static constexpr std::array<std::string_view, kParamKindCount> kNames = {
      "null", "bool", "int32",    "int64",    "float32", "float64", "decimal", "string", "bytes",
      "date", "time", "datetime", "interval", "uuid",    "inet",    "array",   "json",   "ejson",
  };
  // A code of 18 or more makes at() throw std::out_of_range.
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string_view param_kind_display_name(ParamKind kind) {
  static constexpr std::array<std::string_view, kParamKindCount> kNames = {
      "Null", "Bool", "Int32",    "Int64",    "Float32", "Float64", "Decimal", "String", "Bytes",
      "Date", "Time", "Datetime", "Interval", "Uuid",    "Inet",    "Array",   "Json",   "Ejson",
  };
  return kNames.at(static_cast<std::size_t>(kind));
}

}  // namespace quillmere
