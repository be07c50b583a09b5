#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// A ClickHouse string literal of `text` in `style`, its line feeds escaped (\n): clickhouse-client
// reads a line feed inside a VALUES literal as the literal's end.
std::string clickhouse_string_literal(SqlStyle style, std::string_view text);

// The literal of a composite cell shown as compact JSON (`json_text`) for a column of ClickHouse
// type `type`, as clickhouse-client reads it back into that type: an Array as [1,NULL,nan], a
// Tuple (shown as an array, or an object when its elements are named) as (1, 'a') or tuple(1), a
// Map (shown as an object) as map('k', 1), nested to any depth under Nullable and LowCardinality
// layers. An element of a number type shown as text (a 64-bit integer, NaN and the infinities) is
// written as the number; numbers keep the digits shown; other values are string literals in
// `style`. None for a type that is no composite, or a text that does not fit the type.
std::optional<std::string> clickhouse_composite_literal(SqlStyle style, std::string_view type,
                                                        std::string_view json_text);

// Whether a ClickHouse type holds a Tuple, Map or Nested (itself, or as the element of an Array
// at any depth, under Nullable and LowCardinality layers): its values have no bound form.
bool clickhouse_type_holds_tuples(std::string_view type);

}  // namespace quillmere
