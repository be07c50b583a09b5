/*
 * Reads ClickHouse type texts: peels wrapper layers off, then looks the remaining base name up in
 * a fixed table for its value kind and editability. strip_type_wrapper() removes one layer at a
 * time, and the two functions that describe a type call it in a loop until no layer matches. Views
 * returned by the helpers point into the caller's text; only ClickHouseTypeInfo holds a copy.
 */
#include "providers/database/clickhouse/provider/type_registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "support/sql/sql_type_names.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace {

struct KindRow {
  std::string_view base;
  ColumnValueKind kind;
  Editability editability;
};

constexpr auto N = Editability::Native;
constexpr auto D = Editability::Degraded;

// Bases are in lower case because the lookup lowers the name first. The array size must equal the
// number of rows: a larger one would add rows with an empty base, which an empty type text would
// then match.
const std::array<KindRow, 38> kKinds = {{
    {"bool", ParamKind::Bool, N},
    {"boolean", ParamKind::Bool, N},
    {"int8", ParamKind::Int32, N},
    {"uint8", ParamKind::Int32, N},
    {"int16", ParamKind::Int32, N},
    {"uint16", ParamKind::Int32, N},
    {"int32", ParamKind::Int32, N},
    {"uint32", ParamKind::Int64, N},
    {"int64", ParamKind::Int64, N},
    {"uint64", ParamKind::Int64, N},
    {"int128", ParamKind::Int64, N},
    {"uint128", ParamKind::Int64, N},
    {"int256", ParamKind::Int64, N},
    {"uint256", ParamKind::Int64, N},
    {"float32", ParamKind::Float32, N},
    {"float64", ParamKind::Float64, N},
    {"decimal", ParamKind::Decimal, N},
    {"decimal32", ParamKind::Decimal, N},
    {"decimal64", ParamKind::Decimal, N},
    {"decimal128", ParamKind::Decimal, N},
    {"decimal256", ParamKind::Decimal, N},
    {"string", ParamKind::String, N},
    {"fixedstring", ParamKind::String, N},
    {"enum8", ParamKind::String, N},
    {"enum16", ParamKind::String, N},
    {"ipv4", ParamKind::String, N},
    {"ipv6", ParamKind::String, N},
    {"date", ParamKind::Date, N},
    {"date32", ParamKind::Date, N},
    {"datetime", ParamKind::Datetime, N},
    {"datetime64", ParamKind::Datetime, N},
    {"uuid", ParamKind::Uuid, N},
    {"json", std::nullopt, D},
    {"object", std::nullopt, D},
    {"map", std::nullopt, D},
    {"array", std::nullopt, D},
    {"tuple", std::nullopt, D},
    {"nested", std::nullopt, D},
}};

}  // namespace

// A base name outside the table is a degraded String (the defaults of ClickHouseTypeInfo).
std::optional<std::string_view> strip_type_wrapper(std::string_view text, std::string_view wrapper) {
  // Room for the name and both parentheses; this also keeps the index and the length below in
  // range. For "Nullable(String)" the name is 8 of 16 characters, so the inner text starts at 9
  // and is 6 long.
  if (text.size() < wrapper.size() + 2) return std::nullopt;
  for (std::size_t i = 0; i < wrapper.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(wrapper[i]))) {
      return std::nullopt;
    }
  }
  if (text[wrapper.size()] != '(' || text.back() != ')') return std::nullopt;
  const std::string_view inner = text.substr(wrapper.size() + 1, text.size() - wrapper.size() - 2);
  long depth = 0;
  for (char c : inner) {
    if (c == '(') ++depth;
    // A depth below zero means the first parenthesis closes before the end, as in "Array(Int8) x
    // (y)", so the outer pair is not one layer.
    if (c == ')' && --depth < 0) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  return inner;
}

std::string_view clickhouse_base_type_name(std::string_view text) {
  // find() answers npos when the character is absent, so the smaller position is the first
  // separator, and npos for both keeps the whole text. "DateTime64(3)" gives "DateTime64".
  return text.substr(0, std::min(text.find('('), text.find(' ')));
}

// The layers may come in any order and number: "LowCardinality(Nullable(String))" gives the type
// text "String" with nullable set.
ClickHouseTypeInfo describe_clickhouse_type(std::string_view type_text) {
  ClickHouseTypeInfo info;
  std::string_view current = trim_space(type_text);
  while (true) {
    if (auto inner = strip_type_wrapper(current, "Nullable")) {
      info.nullable = true;
      current = trim_space(*inner);
    } else if (auto inner2 = strip_type_wrapper(current, "LowCardinality")) {
      current = trim_space(*inner2);
    } else {
      break;
    }
  }
  // Parameters stay in the type text; only the lookup drops them, so "Decimal(10, 2)" is kept
  // whole and found as "decimal".
  info.type_text = std::string(current);
  const std::string base = ascii_lower(clickhouse_base_type_name(current));
  const auto row =
      std::find_if(kKinds.begin(), kKinds.end(), [&](const KindRow& r) { return r.base == base; });
  if (row != kKinds.end()) {
    info.kind = row->kind;
    info.editability = row->editability;
  }
  return info;
}

// Only an Array layer sets the flag; the other wrappers are just passed through.
// "Array(Nullable(Float64))" gives true, "Array(String)" false, and a plain "Float64" none, since
// no array was seen.
std::optional<bool> clickhouse_array_of_floats(std::string_view type) {
  bool array = false;
  while (true) {
    type = trim_space(type);
    if (const auto inner = strip_type_wrapper(type, "Array")) {
      array = true;
      type = *inner;
    } else if (const auto inner = strip_type_wrapper(type, "Nullable")) {
      type = *inner;
    } else if (const auto inner = strip_type_wrapper(type, "LowCardinality")) {
      type = *inner;
    } else {
      break;
    }
  }
  if (!array) return std::nullopt;
  return clickhouse_base_type_name(type).starts_with("Float");
}

}  // namespace quillmere
