#include "domain/database/statement_builders.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/json_typed_param.h"
#include "support/error/app_error.h"
#include "support/sql/quoting.h"
#include "support/sql/sql_placeholder.h"

namespace quillmere {

namespace {

std::optional<std::string_view> qualifier(const std::optional<std::string>& schema) {
  if (!schema) return std::nullopt;
  return *schema;
}

// The union of the rows' keys in order of first appearance.
std::vector<std::string> row_columns(const std::vector<Json>& rows) {
  std::vector<std::string> columns;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    std::size_t i = 0;
    for (const auto& [key, value] : row.items()) {
      // Rows of one file mostly name the same columns in the same order.
      const bool in_place = i < columns.size() && columns[i] == key;
      ++i;
      if (!in_place && std::find(columns.begin(), columns.end(), key) == columns.end())
        columns.push_back(key);
    }
  }
  return columns;
}

// Each column's type, read once for all its values.
std::vector<ParamColumnType> column_param_types(const std::vector<std::string>& columns,
                                                const std::optional<ColumnTypeMap>& column_types) {
  std::vector<ParamColumnType> types;
  types.reserve(columns.size());
  for (const std::string& column : columns) {
    std::optional<std::string> type_name;
    if (column_types) {
      auto it = column_types->find(column);
      if (it != column_types->end()) type_name = it->second;
    }
    types.push_back(classify_param_column_type(type_name));
  }
  return types;
}

// Row `r`'s (0-based) value of column `c` as its parameter; nothing for NULL, a missing key
// included.
std::optional<TypedParam> cell_param(const Json& row, std::size_t r, std::size_t c, const std::string& column,
                                     const ParamColumnType& type) {
  static const Json null_value;
  const Json* value = &null_value;
  if (row.is_object()) {
    // Looked for where a row naming the columns in order has it first.
    const Json::object_t& members = row.get_ref<const Json::object_t&>();
    const auto at = members.begin() + static_cast<std::ptrdiff_t>(std::min(c, members.size()));
    if (at != members.end() && at->first == column) {
      value = &at->second;
    } else if (const auto it = row.find(column); it != row.end()) {
      value = &*it;
    }
  }
  try {
    return json_to_typed_param(*value, type);
  } catch (const AppError& error) {
    // The conversion fails with one of these two kinds only.
    throw AppError(error.is(AppErrorKind::RES_003) ? AppErrorKind::RES_003 : AppErrorKind::IMPORT_001,
                   "row " + std::to_string(r + 1) + ", column '" + column + "': " + error.message());
  }
}

}  // namespace

std::vector<Json> update_cell_key_values(const std::vector<std::string>& key_columns, const Json& row_key) {
  if (key_columns.empty()) {
    throw AppError(AppErrorKind::VALID_001,
                   "The table has no primary key, so a single cell cannot be updated");
  }
  if (key_columns.size() == 1) return {row_key};
  if (row_key.is_array() && row_key.size() == key_columns.size()) {
    return std::vector<Json>(row_key.begin(), row_key.end());
  }
  std::vector<Json> values;
  for (const std::string& key : key_columns) {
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

UpdateCellStatement build_update_cell_sql_on(SqlStyle style, const std::string& quoted_table,
                                             const std::vector<std::string>& key_columns, const Json& row_key,
                                             const std::string& column, const Json& new_value) {
  const std::vector<Json> values = update_cell_key_values(key_columns, row_key);
  UpdateCellStatement statement;
  statement.sql = "UPDATE " + quoted_table + " SET " + quote_identifier(style, column) + " = " +
                  sql_placeholder(style, 0) + " WHERE ";
  statement.params.push_back({"value", new_value});
  for (std::size_t i = 0; i < key_columns.size(); ++i) {
    if (i > 0) statement.sql += " AND ";
    statement.sql += quote_identifier(style, key_columns[i]);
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
  const std::string head = "DROP " + std::string(drop_object_keyword(kind)) + " IF EXISTS ";
  switch (style) {
    case SqlStyle::MySql:
      return {head + quote_identifier(style, schema) + "." + quote_identifier(style, name)};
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
  if (kind == DropObjectType::MaterializedView || kind == DropObjectType::Collection) {
    throw AppError(AppErrorKind::VALID_001,
                   "MSSQL cannot drop object of type '" + std::string(drop_object_type_name(kind)) + "'");
  }
  return build_drop_object_sql(SqlStyle::SqlServer, schema, name, kind);
}

InsertStatement build_insert_sql(SqlStyle style, const std::optional<std::string>& schema,
                                 const std::string& table, const std::vector<Json>& rows,
                                 const std::optional<ColumnTypeMap>& column_types) {
  const std::vector<std::string> columns = row_columns(rows);
  const std::vector<ParamColumnType> types = column_param_types(columns, column_types);
  InsertStatement statement;
  statement.sql = "INSERT INTO " + quote_qualified_name(style, qualifier(schema), table) + " (";
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) statement.sql += ", ";
    statement.sql += quote_identifier(style, columns[c]);
  }
  statement.sql += ") VALUES ";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    statement.sql += r > 0 ? ", (" : "(";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::optional<TypedParam> param = cell_param(rows[r], r, c, columns[c], types[c]);
      if (c > 0) statement.sql += ", ";
      if (!param) {
        statement.sql += "NULL";
        continue;
      }
      statement.sql += sql_placeholder(style, statement.params.size());
      statement.params.push_back(std::move(*param));
      statement.param_columns.push_back(columns[c]);
    }
    statement.sql += ")";
  }
  return statement;
}

BulkRows build_bulk_rows(SqlStyle style, const std::optional<std::string>& schema, const std::string& table,
                         const std::vector<Json>& rows, const std::optional<ColumnTypeMap>& column_types) {
  BulkRows bulk;
  bulk.table = quote_qualified_name(style, qualifier(schema), table);
  bulk.columns = row_columns(rows);
  const std::vector<ParamColumnType> types = column_param_types(bulk.columns, column_types);
  bulk.cells.reserve(rows.size() * bulk.columns.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < bulk.columns.size(); ++c) {
      std::optional<TypedParam> param = cell_param(rows[r], r, c, bulk.columns[c], types[c]);
      bulk.cells.push_back(param ? std::move(*param) : TypedParam{});
    }
  }
  return bulk;
}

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
      return {"SET FOREIGN_KEY_CHECKS=0", truncate, "SET FOREIGN_KEY_CHECKS=1"};
    }
    case SqlStyle::Postgres: {
      std::string truncate = "TRUNCATE TABLE " + quote_qualified_name(style, std::nullopt, table);
      if (options.restart_identity) truncate += " RESTART IDENTITY";
      if (options.cascade) truncate += " CASCADE";
      return {truncate};
    }
    case SqlStyle::Sqlite:
      return {"DELETE FROM " + quote_identifier(style, table)};
    default:
      return {"TRUNCATE TABLE " + quote_qualified_name(style, schema, table)};
  }
}

}  // namespace quillmere
