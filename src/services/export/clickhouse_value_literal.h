#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// A ClickHouse string literal of `text` in `style`, its line feeds escaped (\n): clickhouse-client
// reads a line feed inside a VALUES literal as the literal's end.
std::string clickhouse_string_literal(SqlStyle style, std::string_view text);

// The literal of an Array column's cell shown as compact JSON (`json_text`), for a column of
// ClickHouse type `type` (Array(...) under any Nullable layer): "[1,NULL,nan]". An element of a
// number type shown as text (a 64-bit integer, "NaN", "Infinity", "-Infinity") is written as the
// number; other texts as string literals in `style`. Numbers keep the digits shown. None for
// another type, or for elements the writer does not take apart (tuples, maps, objects).
std::optional<std::string> clickhouse_array_literal(SqlStyle style, std::string_view type,
                                                    std::string_view json_text);

}  // namespace quillmere
