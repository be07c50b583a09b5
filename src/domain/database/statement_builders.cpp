/*
 * Builds the SQL text, and the parameters that go with it, for cell updates, drops, inserts, bulk
 * loads and truncates in each SQL style. Names are quoted into the text, while non-null values
 * travel as parameters, whose placeholders are numbered by how many parameters the statement
 * already has. Rows given as JSON are first laid out as a grid of cells; the insert and bulk
 * builders then pick the columns that some row names, classify their types once and convert cell
 * by cell. Failures are thrown as AppError before a statement is returned.
 */
#include "domain/database/statement_builders.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/json_typed_param.h"
#include "support/error/app_error.h"
#include "support/sql/quoting.h"
#include "support/sql/sql_placeholder.h"

namespace quillmere {

namespace {

// The view points into `schema`, so it may be used only while that string lives.
std::optional<std::string_view> qualifier(const std::optional<std::string>& schema) {
  if (!schema) return std::nullopt;
  return *schema;
}

// The columns, by their place, that one of rows [first, first + count) names.
std::vector<std::size_t> named_columns(const PositionalRows& rows, std::size_t first, std::size_t count) {
  const std::size_t width = rows.columns.size();
  std::vector<std::size_t> named;
  // Cells lie row by row, so column c of row r is at r * width + c, and a discarded cell is one
  // its row does not name. With columns a, b, c and rows naming {a} and {a, c}, the result is 0,
  // 2: in ascending order, and each column once because the inner loop stops at the first row that
  // names it.
  for (std::size_t c = 0; c < width; ++c) {
    for (std::size_t r = first; r < first + count; ++r) {
      if (!rows.cells[r * width + c].is_discarded()) {
        named.push_back(c);
        break;
      }
    }
  }
  return named;
}

// Each column's type, read once for all its values.
std::vector<ParamColumnType> column_param_types(const std::vector<std::string>& columns,
                                                const std::optional<ColumnTypeMap>& column_types) {
  std::vector<ParamColumnType> types;
  types.reserve(columns.size());
  for (const std::string& column : columns) {
    std::optional<std::string> type_name;
    // Without a map, or for a column the map lacks, the type is classified from no name at all.
    if (column_types) {
      auto it = column_types->find(column);
      if (it != column_types->end()) type_name = it->second;
    }
    types.push_back(classify_param_column_type(type_name));
  }
  return types;
}

// The value of row `r` (0-based, of the statement) of a column as its parameter; nothing for
// NULL and for a column the row does not name.
std::optional<TypedParam> cell_param(const Json& value, std::size_t r, const std::string& column,
                                     const ParamColumnType& type) {
  if (value.is_discarded()) return std::nullopt;
  try {
    return json_to_typed_param(value, type);
  } catch (const AppError& error) {
    // The conversion fails with one of these two kinds only.
    throw AppError(error.is(AppErrorKind::RES_003) ? AppErrorKind::RES_003 : AppErrorKind::IMPORT_001,
                   "row " + std::to_string(r + 1) + ", column '" + column + "': " + error.message());
  }
}

}  // namespace

// Gives one value per key column, in the order of `key_columns`, which build_update_cell_sql_on
// relies on to pair them by index. For keys (a, b), both [1, 2] and {"b": 2, "a": 1} give 1, 2.
std::vector<Json> update_cell_key_values(const std::vector<std::string>& key_columns, const Json& row_key) {
  if (key_columns.empty()) {
    throw AppError(AppErrorKind::VALID_001,
                   "The table has no primary key, so a single cell cannot be updated");
  }
  // A single key's value is taken whole, whatever its JSON type, so an array or object here is the
  // value itself and is not searched for the column.
  if (key_columns.size() == 1) return {row_key};
  if (row_key.is_array() && row_key.size() == key_columns.size()) {
    return std::vector<Json>(row_key.begin(), row_key.end());
  }
  std::vector<Json> values;
  for (const std::string& key : key_columns) {
    // An array of the wrong length also ends up here and is refused, as it is not an object.
    if (!row_key.is_object() || !row_key.contains(key)) {
      throw AppError(AppErrorKind::VALID_001, "The row key must give a value for every primary-key column");
    }
    values.push_back(row_key.at(key));
  }
  return values;
}

std::string_view drop_object_keyword(DropObjectType kind) {
  switch (kind) {
    case DropObjectType::Table:
      return "TABLE";
    case DropObjectType::View:
      return "VIEW";
    case DropObjectType::MaterializedView:
      return "MATERIALIZED VIEW";
    case DropObjectType::Function:
      return "FUNCTION";
    case DropObjectType::Procedure:
      return "PROCEDURE";
    case DropObjectType::Collection:
      break;
  }
  // Collection leaves the switch to reach this throw, so no DROP text is made for it.
  throw AppError(AppErrorKind::VALID_001, "'collection' is not a SQL object kind");
}

UpdateCellStatement build_update_cell_sql(SqlStyle style, const std::string& table,
                                          const std::vector<std::string>& key_columns, const Json& row_key,
                                          const std::string& column, const Json& new_value) {
  // A SQLite table's name is whole, dots and all, as every other command takes it.
  const std::string quoted =
      style == SqlStyle::Sqlite ? quote_identifier(style, table) : quote_dotted_name(style, table);
  return build_update_cell_sql_on(style, quoted, key_columns, row_key, column, new_value);
}

// `quoted_table` goes into the text as it is, so it must already be quoted for `style`.
UpdateCellStatement build_update_cell_sql_on(SqlStyle style, const std::string& quoted_table,
                                             const std::vector<std::string>& key_columns, const Json& row_key,
                                             const std::string& column, const Json& new_value) {
  // Comes first because it throws when there are no key columns: the WHERE below then has at least
  // one condition, and the update cannot reach every row.
  const std::vector<Json> values = update_cell_key_values(key_columns, row_key);
  UpdateCellStatement statement;
  statement.sql = "UPDATE " + quoted_table + " SET " + quote_identifier(style, column) + " = " +
                  sql_placeholder(style, 0) + " WHERE ";
  statement.params.push_back({"value", new_value});
  for (std::size_t i = 0; i < key_columns.size(); ++i) {
    if (i > 0) statement.sql += " AND ";
    statement.sql += quote_identifier(style, key_columns[i]);
    // In SQL, `= NULL` matches no row, so a null key value is tested with IS NULL and takes no
    // parameter. The next placeholder is therefore numbered by params.size(), not by i: for keys
    // a, b with values null, 7, the new value is parameter 0 and b's 7 is parameter 1.
    if (values[i].is_null()) {
      statement.sql += " IS NULL";
      continue;
    }
    statement.sql += " = " + sql_placeholder(style, statement.params.size());
    statement.params.push_back({key_columns[i], values[i]});
  }
  return statement;
}

std::vector<std::string> build_drop_object_sql(SqlStyle style, const std::string& schema,
                                               const std::string& name, DropObjectType kind) {
  // Throws for a collection before the style is looked at.
  const std::string head = "DROP " + std::string(drop_object_keyword(kind)) + " IF EXISTS ";
  switch (style) {
    case SqlStyle::MySql:
      return {head + quote_identifier(style, schema) + "." + quote_identifier(style, name)};
    // The schema is left out for Postgres, as it is for SQLite below, so the session decides where
    // the name is found.
    case SqlStyle::Postgres:
      return {head + quote_qualified_name(style, std::nullopt, name)};
    case SqlStyle::Sqlite:
      return {head + quote_identifier(style, name)};
    default:
      return {head + quote_qualified_name(style, schema, name)};
  }
}

std::vector<std::string> build_sql_server_drop_object_sql(const std::string& schema, const std::string& name,
                                                          DropObjectType kind) {
  // Refused here because the general builder would otherwise write a DROP MATERIALIZED VIEW for
  // this style too.
  if (kind == DropObjectType::MaterializedView || kind == DropObjectType::Collection) {
    throw AppError(AppErrorKind::VALID_001,
                   "MSSQL cannot drop object of type '" + std::string(drop_object_type_name(kind)) + "'");
  }
  return build_drop_object_sql(SqlStyle::SqlServer, schema, name, kind);
}

InsertStatement build_insert_sql(SqlStyle style, const std::optional<std::string>& schema,
                                 const std::string& table, const std::vector<Json>& rows,
                                 const std::optional<ColumnTypeMap>& column_types) {
  return build_insert_sql(style, schema, table, positional_rows(rows), 0, rows.size(), column_types);
}

// Writes one multi-row INSERT for rows [first, first + count) of the grid, which must lie within
// it. The column list comes from these rows alone, so two slices of one grid can list different
// columns.
InsertStatement build_insert_sql(SqlStyle style, const std::optional<std::string>& schema,
                                 const std::string& table, const PositionalRows& rows, std::size_t first,
                                 std::size_t count, const std::optional<ColumnTypeMap>& column_types) {
  const std::vector<std::size_t> named = named_columns(rows, first, count);
  // Covers all the grid's columns, so it is indexed by the column's place c, not by its position
  // in `named`.
  const std::vector<ParamColumnType> types = column_param_types(rows.columns, column_types);
  const std::size_t width = rows.columns.size();
  InsertStatement statement;
  statement.sql = "INSERT INTO " + quote_qualified_name(style, qualifier(schema), table) + " (";
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i > 0) statement.sql += ", ";
    statement.sql += quote_identifier(style, rows.columns[named[i]]);
  }
  statement.sql += ") VALUES ";
  for (std::size_t r = 0; r < count; ++r) {
    statement.sql += r > 0 ? ", (" : "(";
    for (std::size_t i = 0; i < named.size(); ++i) {
      const std::size_t c = named[i];
      const std::string& column = rows.columns[c];
      std::optional<TypedParam> param = cell_param(rows.cells[(first + r) * width + c], r, column, types[c]);
      if (i > 0) statement.sql += ", ";
      // NULL is written into the text and uses no placeholder, which keeps the numbering without
      // gaps. Rows (1, null) and (2, 3) become (p0, NULL), (p1, p2) with the parameters 1, 2, 3.
      if (!param) {
        statement.sql += "NULL";
        continue;
      }
      statement.sql += sql_placeholder(style, statement.params.size());
      statement.params.push_back(std::move(*param));
      // Runs parallel to params: entry n names the column that parameter n belongs to.
      statement.param_columns.push_back(column);
    }
    statement.sql += ")";
  }
  return statement;
}

BulkRows build_bulk_rows(SqlStyle style, const std::optional<std::string>& schema, const std::string& table,
                         const std::vector<Json>& rows, const std::optional<ColumnTypeMap>& column_types) {
  return build_bulk_rows(style, schema, table, positional_rows(rows), column_types);
}

BulkRows build_bulk_rows(SqlStyle style, const std::optional<std::string>& schema, const std::string& table,
                         const PositionalRows& rows, const std::optional<ColumnTypeMap>& column_types) {
  const std::size_t count = rows.size();
  const std::vector<std::size_t> named = named_columns(rows, 0, count);
  BulkRows bulk;
  bulk.table = quote_qualified_name(style, qualifier(schema), table);
  for (const std::size_t c : named) bulk.columns.push_back(rows.columns[c]);
  // Made from bulk.columns, so unlike in build_insert_sql the types are indexed by the position i
  // among the named columns.
  const std::vector<ParamColumnType> types = column_param_types(bulk.columns, column_types);
  const std::size_t width = rows.columns.size();
  bulk.cells.reserve(count * named.size());
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t i = 0; i < named.size(); ++i) {
      std::optional<TypedParam> param =
          cell_param(rows.cells[r * width + named[i]], r, bulk.columns[i], types[i]);
      // A default TypedParam holds the place of a NULL or unnamed cell, so each row adds exactly
      // named.size() cells and a cell's row and column can be told from its index.
      bulk.cells.push_back(param ? std::move(*param) : TypedParam{});
    }
  }
  return bulk;
}

// rows.table was quoted when the bulk rows were built, but the column names were not, so only they
// are quoted here. Their order is that of the cells within each row.
std::string build_copy_from_stdin_sql(SqlStyle style, const BulkRows& rows) {
  std::string sql = "COPY " + rows.table + " (";
  for (std::size_t c = 0; c < rows.columns.size(); ++c) {
    if (c > 0) sql += ", ";
    sql += quote_identifier(style, rows.columns[c]);
  }
  return sql + ") FROM STDIN";
}

std::vector<std::string> build_truncate_sql(SqlStyle style, const std::string& schema,
                                            const std::string& table, const TruncateOptions& options) {
  switch (style) {
    case SqlStyle::MySql: {
      const std::string truncate =
          "TRUNCATE TABLE " + quote_identifier(style, schema) + "." + quote_identifier(style, table);
      if (!options.disable_fk_checks) return {truncate};
      // To be run in this order on one connection, since the setting belongs to the MySQL session.
      return {"SET FOREIGN_KEY_CHECKS=0", truncate, "SET FOREIGN_KEY_CHECKS=1"};
    }
    case SqlStyle::Postgres: {
      std::string truncate = "TRUNCATE TABLE " + quote_qualified_name(style, std::nullopt, table);
      // PostgreSQL's grammar takes RESTART IDENTITY only before CASCADE, so the two cannot be
      // swapped.
      if (options.restart_identity) truncate += " RESTART IDENTITY";
      if (options.cascade) truncate += " CASCADE";
      return {truncate};
    }
    case SqlStyle::Sqlite:
      // SQLite has no TRUNCATE statement; a DELETE without a WHERE empties the table, and the
      // options play no part.
      return {"DELETE FROM " + quote_identifier(style, table)};
    default:
      return {"TRUNCATE TABLE " + quote_qualified_name(style, schema, table)};
  }
}

}  // namespace quillmere
