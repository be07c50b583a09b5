// CREATE TABLE texts rebuilt from the catalogue, and the stored definitions of routines.
#include <fmt/format.h>

#include "domain/database/describe_columns.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/sql/quoting.h"

namespace quillmere {

namespace {

std::string bracketed(const std::string& name) { return quote_identifier(SqlStyle::SqlServer, name); }

}  // namespace

// The first argument of both is the database, not used: the schema comes from the name.
std::string SqlServerProvider::get_table_ddl(const std::optional<std::string>&,
                                             const std::string& table_arg) {
  // One pool serves both the column read and the key read below, so a concurrent database switch
  // cannot split them between two pools.
  const auto pool = current_pool();
  const auto [schema, table] = split_qualified_name(table_arg);
  const auto rows = mssql_schema_query(pool, mssql_columns_statement(table, schema));
  // No column rows is the only sign of a missing table, and it is checked before any text is
  // built.
  if (rows.empty()) {
    throw AppError(AppErrorKind::QUERY_001,
                   fmt::format("Table {}.{} has no columns or does not exist", schema, table));
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    const auto default_value = mssql_optional_text(row, 3);
    // The default brings its own leading space, so a column without one leaves no gap. Name qty,
    // type text int, default ((0)) and nullability NO give "[qty] int DEFAULT ((0)) NOT NULL".
    lines.push_back(fmt::format("    {} {}{} {}", bracketed(mssql_text_or_empty(row, 0)),
                                mssql_row_type_text(row), default_value ? " DEFAULT " + *default_value : "",
                                mssql_text_or_empty(row, 2) == "YES" ? "NULL" : "NOT NULL"));
  }
  std::vector<std::string> key;
  // The key columns follow key order, which can differ from column order, and form one table-level
  // clause because a key may span several columns.
  for (const auto& name : mssql_primary_key_in_order(pool, table, schema)) key.push_back(bracketed(name));
  if (!key.empty()) lines.push_back(fmt::format("    PRIMARY KEY ({})", fmt::join(key, ", ")));
  // The separator goes between lines only, so the last one, column or key, has no trailing comma.
  return fmt::format("CREATE TABLE {}.{} (\n{}\n);", bracketed(schema), bracketed(table),
                     fmt::join(lines, ",\n"));
}

// Returns the text the server stores instead of rebuilding it; only the name argument is used.
std::string SqlServerProvider::get_routine_ddl(const std::optional<std::string>&, const std::string& name,
                                               const std::string&, const std::optional<std::string>&) {
  const auto [schema, object] = split_qualified_name(name);
  // Both parts bracketed, so a name holding "." or "]" is found as one name.
  const auto rows = mssql_schema_query(
      current_pool(), fmt::format("SELECT OBJECT_DEFINITION(OBJECT_ID({}))",
                                  mssql_name_literal(bracketed(schema) + "." + bracketed(object))));
  std::string definition = rows.empty() ? std::string() : mssql_text_or_empty(rows.front(), 0);
  // OBJECT_DEFINITION yields NULL for an unknown object, an encrypted one or one the login may not
  // view, so these cases share one error.
  if (definition.empty()) {
    throw AppError(AppErrorKind::QUERY_001, fmt::format("No definition found for routine {}", name));
  }
  return definition;
}

}  // namespace quillmere
