#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {

// The value classes of bound parameters and result columns; the codes are those of a result
// column's primitive kind. (`TypedParam` lists its variants in another order; use its `kind()`.)
enum class ParamKind : std::uint8_t {
  Null = 0,
  Bool = 1,
  Int32 = 2,
  Int64 = 3,
  Float32 = 4,
  Float64 = 5,
  Decimal = 6,
  String = 7,
  Bytes = 8,
  Date = 9,
  Time = 10,
  Datetime = 11,
  Interval = 12,
  Uuid = 13,
  Inet = 14,
  Array = 15,
  Json = 16,
  Ejson = 17,
};

inline constexpr std::uint8_t kParamKindCount = 18;

// The lower-case name a result column's kind is written with: "null", "bool", ..., "ejson".
std::string_view param_kind_json_name(ParamKind kind);
// The name used in messages: "Null", "Bool", ..., "Ejson".
std::string_view param_kind_display_name(ParamKind kind);

}  // namespace quillmere
