#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/database/result_column.h"

namespace quillmere {

// What the rest of the provider needs to know about a ClickHouse type text.
struct ClickHouseTypeInfo {
  // Trimmed, with every outer Nullable(...) and LowCardinality(...) layer removed.
  std::string type_text;
  // At least one Nullable(...) layer was removed.
  bool nullable = false;
  // Native or degraded; key columns are made read-only by the callers.
  Editability editability = Editability::Degraded;
  // None for composite types without one primitive kind.
  ColumnValueKind kind = ParamKind::String;

  bool operator==(const ClickHouseTypeInfo&) const = default;
};

// Never fails: an empty or unknown text is a degraded String.
ClickHouseTypeInfo describe_clickhouse_type(std::string_view type_text);

// The inner text of one `wrapper(...)` layer (the name in any ASCII case, "(" right after it,
// balanced parentheses inside), or none.
std::optional<std::string_view> strip_type_wrapper(std::string_view text, std::string_view wrapper);

// The part before the first "(" or space; the whole text without either.
std::string_view clickhouse_base_type_name(std::string_view text);

// Whether a column type is an array (of arrays, through Nullable and LowCardinality) of floats;
// none when it is no array.
std::optional<bool> clickhouse_array_of_floats(std::string_view type);

}  // namespace quillmere
