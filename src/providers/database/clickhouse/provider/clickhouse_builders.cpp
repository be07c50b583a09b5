/*
 * Turns table requests (a filtered select, truncate, insert, drop, rename) into ClickHouse SQL
 * text, with table and column names passed through the quoting helpers. Most builders need no
 * connection and only return the statement for the caller to run. insert_rows is the exception: it
 * builds one statement with the rows in its body and posts it over the current transport. Requests
 * that have no ClickHouse form here throw before any SQL is made.
 */
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/update_cell_statement.h"
#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "providers/database/clickhouse/provider/filters.h"
#include "providers/database/clickhouse/provider/http.h"
#include "providers/database/clickhouse/provider/quoting.h"

namespace quillmere {

// An absent list of columns and an empty one mean the same, `*`. An absent schema goes to the
// quoting helper as an empty string.
std::string ClickHouseProvider::build_table_select(
    const std::optional<std::string>& schema, const std::string& table,
    const std::optional<std::vector<FilterCondition>>& filters,
    const std::optional<std::vector<std::string>>& columns,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  std::string column_clause;
  if (columns && !columns->empty()) {
    for (const std::string& column : *columns) {
      if (!column_clause.empty()) column_clause += ", ";
      column_clause += quote_clickhouse_identifier(column);
    }
  } else {
    column_clause = "*";
  }
  std::string sql =
      fmt::format("SELECT {} FROM {}", column_clause, quote_clickhouse_table(schema.value_or(""), table));
  std::string conditions;
  for (const FilterCondition& filter : filters.value_or(std::vector<FilterCondition>{})) {
    // A filter may render to nothing and is then left out, so the separator depends on what is
    // already in `conditions`, not on the filter's position. With three filters of which the first
    // renders nothing, the clause is `WHERE b AND c`; when none renders, there is no WHERE at all.
    if (auto rendered = render_clickhouse_filter(filter, column_types)) {
      if (!conditions.empty()) conditions += " AND ";
      conditions += *rendered;
    }
  }
  if (!conditions.empty()) sql += " WHERE " + conditions;
  return sql;
}

std::vector<std::string> ClickHouseProvider::truncate_table(const std::string& schema,
                                                            const std::string& table,
                                                            const TruncateOptions&) {
  return {fmt::format("TRUNCATE TABLE {}", quote_clickhouse_table(schema, table))};
}

// The values travel in the statement's body in the JSONEachRow input format, one object per row
// with every column any row names (null where a row has none).
std::uint64_t ClickHouseProvider::insert_rows(const std::optional<std::string>& schema,
                                              const std::string& table, std::vector<Json> rows,
                                              const std::optional<std::map<std::string, std::string>>&) {
  // Without rows there are no column names to build from; this returns before the transport is
  // asked for, so an empty insert gives 0 even while not connected.
  if (rows.empty()) return 0;
  // The union of the rows' keys, in the order they are first seen. Rows {"a":1} and {"b":2,"a":3}
  // give the names a, b, and the lines become {"a":1,"b":null} and {"a":3,"b":2}, so both rows fit
  // the one column list.
  std::vector<std::string> names;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    for (const auto& [name, value] : row.items()) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  std::string column_clause;
  for (const std::string& name : names) {
    if (!column_clause.empty()) column_clause += ", ";
    column_clause += quote_clickhouse_identifier(name);
  }
  std::string sql = fmt::format("INSERT INTO {} ({}) FORMAT JSONEachRow\n",
                                quote_clickhouse_table(schema.value_or(""), table), column_clause);
  for (const Json& row : rows) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    for (const std::string& name : names) {
      const auto it = row.is_object() ? row.find(name) : row.end();
      // The type check stands before the iterator is used, so a row that is not an object is never
      // dereferenced and gets null in every column.
      line[name] =
          row.is_object() && it != row.end() ? nlohmann::ordered_json(*it) : nlohmann::ordered_json();
    }
    // Indent -1 keeps each object on one line, and JSON escapes line breaks inside strings, so one
    // line stays one row. The `replace` handler writes U+FFFD for bytes that are not UTF-8, where
    // the default handler would throw and lose the whole insert.
    sql += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    sql += '\n';
  }
  execute_statement_discard(*require_transport(), sql);
  // The number of rows sent, not a count reported by the server.
  return rows.size();
}

std::vector<std::string> ClickHouseProvider::drop_object(const std::string& schema, const std::string& name,
                                                         DropObjectType type,
                                                         const std::optional<std::string>&) {
  switch (type) {
    case DropObjectType::Table:
    // A materialized view shares the DROP TABLE form with tables, while a plain view takes DROP
    // VIEW. The signature argument plays no part.
    case DropObjectType::MaterializedView:
      return {fmt::format("DROP TABLE {}", quote_clickhouse_table(schema, name))};
    case DropObjectType::View:
      return {fmt::format("DROP VIEW {}", quote_clickhouse_table(schema, name))};
    default:
      throw AppError(AppErrorKind::VALID_001,
                     fmt::format("ClickHouse cannot drop object of type '{}'", drop_object_type_name(type)));
  }
}

// Both names are qualified with the same database, so this renames within it and cannot move a
// table to another one.
std::string ClickHouseProvider::build_rename_table_sql(const std::string& database,
                                                       const std::string& old_name,
                                                       const std::string& new_name) const {
  return fmt::format("RENAME TABLE {} TO {}", quote_clickhouse_table(database, old_name),
                     quote_clickhouse_table(database, new_name));
}

// Throws RES_003 whatever the arguments are, so callers must take the full-row path for edits.
UpdateCellStatement ClickHouseProvider::build_update_cell_sql(const std::string&,
                                                              const std::vector<std::string>&, const Json&,
                                                              const std::string&, const Json&) const {
  throw clickhouse_unsupported_error(
      "ClickHouse has no unique single-cell key; edit rows through the full-row change path");
}

}  // namespace quillmere
