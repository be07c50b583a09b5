#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/bulk_rows.h"
#include "domain/database/drop_object_type.h"
#include "domain/database/filter_builder.h"
#include "domain/database/insert_statement.h"
#include "domain/database/positional_rows.h"
#include "domain/database/truncate_options.h"
#include "domain/database/update_cell_statement.h"
#include "support/json/json.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// The shared builders behind the table commands of the SQL providers. Each writes statement text
// in the style's dialect, with names quoted for it and values bound; none talks to a server.

// UPDATE table SET column = <placeholder 0> WHERE <every key column matches>. `key_columns` is
// the table's real primary key (from the column registry), in key order. With one key column
// `row_key` is its value; with several it is an object holding each key column's value or an
// array of the values in key order. A null key value matches with IS NULL and binds nothing.
// Parameters: ("value", new value), then (key column, key value) per bound key value. A key
// names at most one row, so the statement affects at most one; callers check that it affected
// exactly one. Throws VALID_001 when the table has no primary key or the row key does not give
// every key column.
UpdateCellStatement build_update_cell_sql(SqlStyle style, const std::string& table,
                                          const std::vector<std::string>& key_columns, const Json& row_key,
                                          const std::string& column, const Json& new_value);
// The same, the table given as the engine's quoted (possibly qualified) reference.
UpdateCellStatement build_update_cell_sql_on(SqlStyle style, const std::string& quoted_table,
                                             const std::vector<std::string>& key_columns, const Json& row_key,
                                             const std::string& column, const Json& new_value);

// The row key's value for each of `key_columns`, in key order, read as build_update_cell_sql
// reads it; throws its VALID_001 errors.
std::vector<Json> update_cell_key_values(const std::vector<std::string>& key_columns, const Json& row_key);

// The keyword of a DROP statement for the kind: TABLE, VIEW, MATERIALIZED VIEW, FUNCTION or
// PROCEDURE. Throws VALID_001 for a collection, which is no SQL object.
std::string_view drop_object_keyword(DropObjectType kind);

// One DROP ... IF EXISTS statement. `schema` is what the caller's engine qualifies with: the
// database for MySQL and SQL Server (in front of the dbo schema), unused by PostgreSQL (the name
// carries its schema) and SQLite. Throws VALID_001 for a collection.
std::vector<std::string> build_drop_object_sql(SqlStyle style, const std::string& schema,
                                               const std::string& name, DropObjectType kind);

// The SQL Server provider's drop: tables, views, functions and procedures only; any other kind
// throws VALID_001 "MSSQL cannot drop object of type '{kind}'".
std::vector<std::string> build_sql_server_drop_object_sql(const std::string& schema, const std::string& name,
                                                          DropObjectType kind);

// One INSERT of every row: the columns are the union of the rows' keys in order of first
// appearance, a missing key is NULL. Throws the conversion's IMPORT_001 / RES_003 with the
// message "row {n}, column '{name}': {reason}" (rows counted from 1).
InsertStatement build_insert_sql(SqlStyle style, const std::optional<std::string>& schema,
                                 const std::string& table, const std::vector<Json>& rows,
                                 const std::optional<ColumnTypeMap>& column_types);

// The same of rows [first, first + count) of `rows`: the columns one of them names, in the order
// of `rows`; the row numbers of the errors count from the first of them.
InsertStatement build_insert_sql(SqlStyle style, const std::optional<std::string>& schema,
                                 const std::string& table, const PositionalRows& rows, std::size_t first,
                                 std::size_t count, const std::optional<ColumnTypeMap>& column_types);

// The same rows and conversion for an engine's bulk path: the columns of build_insert_sql, a cell
// for every column of every row (NULL where build_insert_sql writes NULL), the same errors.
BulkRows build_bulk_rows(SqlStyle style, const std::optional<std::string>& schema, const std::string& table,
                         const std::vector<Json>& rows, const std::optional<ColumnTypeMap>& column_types);
BulkRows build_bulk_rows(SqlStyle style, const std::optional<std::string>& schema, const std::string& table,
                         const PositionalRows& rows, const std::optional<ColumnTypeMap>& column_types);

// The statement that copies `rows` in: COPY {table} ({columns}) FROM STDIN.
std::string build_copy_from_stdin_sql(SqlStyle style, const BulkRows& rows);

// The statements that empty a table, to be run in order; options a style has no use for are
// ignored.
std::vector<std::string> build_truncate_sql(SqlStyle style, const std::string& schema,
                                            const std::string& table, const TruncateOptions& options);

}  // namespace quillmere
