#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/database/query_result.h"
#include "domain/database/structure_log_labels.h"
#include "support/json/json.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// The shared column description of the SQL providers: one introspection statement per engine
// and the parser of its rows.

// MySQL: DESCRIBE `schema`.`table`. PostgreSQL: information_schema.columns of the table (a
// "schema.table" text is cut at its first dot, else schema "public"; the schema argument is not
// used). SQLite: PRAGMA table_info('table'). SQL Server: as PostgreSQL in upper case, default
// schema "dbo". Other styles take the PostgreSQL form. Names go in as string literals.
std::string build_describe_sql(SqlStyle style, const std::string& schema, const std::string& table);

// One column per row of that statement's result, in row order; never fails (missing cells give
// empty texts and the defaults of the style's rule).
std::vector<ResultColumn> parse_describe_columns(SqlStyle style, QueryResult result);

// A JSON integer that fits, or a string of an optional sign and digits only within range.
std::optional<std::int64_t> json_value_as_i64(const Json* value);

// The labels under which structure and table-information loads are logged; never sent to a
// server, so the names are written as they are.
StructureLogLabels build_table_info_sql(const std::string& schema, const std::string& table);

// SQL Server's split of a dotted object name at its first dot; no dot gives ("dbo", name).
std::pair<std::string, std::string> split_qualified_name(const std::string& name);

}  // namespace quillmere
