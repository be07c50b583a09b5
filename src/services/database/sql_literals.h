#pragma once

#include <string>
#include <string_view>

#include "support/json/json.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// The SQL text style for a provider's display name ("PostgreSQL", "MySQL", "MSSQL", ...), by an
// exact comparison; any other name is Other.
SqlStyle export_dialect_for_type_name(std::string_view display_name);

// The style whose string literals the engine reads back exactly: the identifier style, but MySQL's
// for ClickHouse ("clickhouse"), which also reads backslash escapes in string literals, so a text
// ending in a backslash would otherwise run past its closing quote on replay. Oracle keeps plain
// quotes.
SqlStyle export_literal_style_for_type_name(std::string_view display_name);

// The engine of a provider's display name whose literal forms an export writes ("clickhouse" is
// ClickHouse); None for the engines without forms of their own.
SqlDialect export_sql_dialect_for_type_name(std::string_view display_name);

// One JSON cell value as a SQL literal of the style: NULL; booleans TRUE / FALSE for PostgreSQL
// (its boolean columns take no integers) and 1 / 0 elsewhere; numbers as their JSON text; texts,
// arrays and objects (their compact JSON text) as string literals the engine reads back exactly.
std::string json_value_to_sql_literal(SqlStyle style, const Json& value);

}  // namespace quillmere
