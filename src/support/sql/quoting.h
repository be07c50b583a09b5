#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/sql/sql_style.h"

namespace quillmere {

// Pure text helpers for SQL the core builds from names. None of them fails and none looks at a
// name beyond its quote characters and dots.

// Wraps a name in the style's identifier quotes, doubling the closing quote inside it.
std::string quote_identifier(SqlStyle style, std::string_view name);

// Quotes a possibly qualified table name the way the style's engine addresses it. An empty
// qualifier counts as absent. PostgreSQL and SQLite ignore the qualifier; SQL Server takes it as
// the database in front of the schema.
std::string quote_qualified_name(SqlStyle style, std::optional<std::string_view> qualifier,
                                 std::string_view name);

// Quotes every dot-separated part (empty parts included) and joins them with ".".
std::string quote_dotted_name(SqlStyle style, std::string_view name);

// Cuts at the first dot: (schema, rest). A name without a dot lands in "public".
std::pair<std::string, std::string> split_schema_and_name(std::string_view name);

// The default rename statement of a provider: ALTER TABLE ... RENAME TO for PostgreSQL and
// SQLite, RENAME TABLE db.old TO db.new for every other style.
std::string build_rename_table_sql(SqlStyle style, std::string_view database, std::string_view old_name,
                                   std::string_view new_name);

}  // namespace quillmere
