#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/export/export_writer.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// How the INSERT statements of an export address the table and write values.
struct SqlTarget {
  // The table name as quoted for the style (quote_qualified_name).
  std::string quoted_table;
  SqlStyle identifier_style = SqlStyle::Other;
  // The string literal rule (export_literal_style_for_type_name).
  SqlStyle literal_style = SqlStyle::Other;
  // The engine whose literal forms the cells are written in (export_sql_dialect_for_type_name).
  SqlDialect dialect = SqlDialect::None;
  // Where the engine has no transaction to undo a DROP (ClickHouse): the table, quoted as
  // quoted_table, that the rows are loaded into before it replaces the table. Empty: none.
  std::string quoted_load_table;
};

// Creates the file and writes sql_file_head; with a prologue (a table's CREATE statement) first writes
// "DROP TABLE IF EXISTS {table};", the statement with one ";" and an empty line. A chunk's rows
// become INSERT statements of at most 1000 rows each, its column names quoted, every cell a
// literal of sql_cell_literal for its column; the file ends with the last statement's ";" and line feed.
// With a load table and a prologue of the form clickhouse_create_renamed reads, the DROP and the
// CREATE name the load table, the INSERTs fill it, and the file ends by dropping the table and
// renaming the load table to it: a replay that stops at a failing INSERT leaves the table as it was.
// Throws EXPORT_001 with the system's text when the file cannot be created or written.
std::unique_ptr<ExportWriter> open_sql_writer(const std::filesystem::path& path, SqlTarget target,
                                              const std::optional<std::string>& prologue);

// The statements a SQL file of the engine starts with, so its client reads the file's UTF-8 text
// as such: "SET NAMES utf8mb4;" and a line feed for MySQL and MariaDB, none elsewhere.
std::string sql_file_head(SqlDialect dialect);

// What comes before each row of an INSERT statement (after the comma that parts two rows): a line
// feed, but a blank for ClickHouse, whose statements stay on one line.
std::string_view values_break(SqlDialect dialect);

// The line head of the INSERT statements of these columns.
std::string insert_line_head(const SqlTarget& target, const std::vector<ResultColumn>& columns);
// Appends one row of cells of these columns as "(v1, v2, ...)".
void append_values_row(std::string& out, const SqlTarget& target, const std::vector<ResultColumn>& columns,
                       const ResultRows& rows, std::size_t row);

}  // namespace quillmere
