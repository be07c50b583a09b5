/*
 * Builds the SELECT, TRUNCATE, DROP, RENAME, UPDATE and INSERT statements for Oracle objects.
 * Names pass through one owner split and are then quoted, while the cell values of UPDATE and
 * INSERT travel as bound parameters beside the text. Placeholders are numbered from the size of
 * the parameter list just before a value is appended, so text and list must grow together and in
 * the same order.
 */
#include "providers/database/oracle/oracle_edit_statements.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "domain/database/statement_builders.h"
#include "support/error/oracle_catalog_errors.h"
#include "support/error/validation_errors.h"
#include "support/sql/quoting.h"

namespace quillmere {

namespace {

constexpr SqlStyle kStyle = SqlStyle::Other;

// Both views point into the text that was split, which has to outlive them.
struct OwnerAndName {
  std::optional<std::string_view> owner;
  std::string_view name;
};

// "HR.A.B" gives owner "HR" and name "A.B". A leading dot gives an owner that is present but
// empty, which is not the same as no owner.
OwnerAndName split_owner(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {std::nullopt, text};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

// The bound form of one JSON value, or none for the literal NULL.
std::optional<TypedParam> insert_param(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return std::nullopt;
    case Json::value_t::boolean:
      return TypedParam{value.get<bool>()};
    case Json::value_t::number_integer:
      return TypedParam{value.get<std::int64_t>()};
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // An unsigned value up to 9223372036854775807 fits the signed type exactly. From
      // 9223372036854775808 on, the cast would not keep the value, so it is bound as a double,
      // which may round it.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return TypedParam{static_cast<std::int64_t>(number)};
      }
      return TypedParam{static_cast<double>(number)};
    }
    case Json::value_t::number_float:
      return TypedParam{value.get<double>()};
    case Json::value_t::string:
      return TypedParam{value.get<std::string>()};
    default:
      return TypedParam{value.dump()};
  }
}

}  // namespace

std::string oracle_placeholder(std::size_t index) { return ":" + std::to_string(index + 1); }

std::string quote_oracle_name(std::string_view name) {
  const OwnerAndName parts = split_owner(name);
  return quote_qualified_name(kStyle, parts.owner, parts.name);
}

std::string build_oracle_table_select(const std::string& table,
                                      const std::optional<std::vector<FilterCondition>>& filters,
                                      const std::optional<std::vector<std::string>>& columns,
                                      const std::optional<ColumnTypeMap>& column_types) {
  const OwnerAndName parts = split_owner(table);
  std::optional<std::string> owner;
  // The split yields views, but the shared builder is given owned strings, so the owner is copied
  // only when there is one.
  if (parts.owner) owner = std::string(*parts.owner);
  return build_filter_select_sql(kStyle, owner, std::string(parts.name), filters, columns, column_types);
}

std::vector<std::string> build_oracle_truncate_sql(const std::string& table) {
  return {"TRUNCATE TABLE " + quote_oracle_name(table)};
}

std::vector<std::string> build_oracle_drop_object_sql(DropObjectType kind, const std::string& name) {
  if (kind == DropObjectType::Collection) throw oracle_drop_collection_error();
  return {"DROP " + std::string(drop_object_keyword(kind)) + " " + quote_oracle_name(name)};
}

std::string build_oracle_rename_table_sql(const std::string& old_name, const std::string& new_name) {
  // The old name may carry an owner and is split, but the new one is quoted whole: a dot in it
  // becomes part of the table name.
  return "ALTER TABLE " + quote_oracle_name(old_name) + " RENAME TO " + quote_identifier(kStyle, new_name);
}

UpdateCellStatement build_oracle_update_cell_sql(const std::string& table,
                                                 const std::vector<std::string>& key_columns,
                                                 const Json& row_key, const std::string& column,
                                                 const Json& new_value) {
  // The loop below pairs values[i] with key_columns[i], so the two lists must have the same length
  // and order.
  const std::vector<Json> values = update_cell_key_values(key_columns, row_key);
  UpdateCellStatement statement;
  statement.sql = "UPDATE " + quote_oracle_name(table) + " SET " + quote_identifier(kStyle, column) + " = " +
                  oracle_placeholder(0) + " WHERE ";
  // The new value has to be the first parameter, since the text already refers to it as :1.
  statement.params.push_back({"value", new_value});
  for (std::size_t i = 0; i < key_columns.size(); ++i) {
    if (i > 0) statement.sql += " AND ";
    statement.sql += quote_identifier(kStyle, key_columns[i]);
    // In SQL a comparison with NULL by "=" is never true, so such a row would not be found. With
    // keys A = 7, B = null and C = 9 the condition becomes A = :2 AND B IS NULL AND C = :3; the
    // null uses up no number.
    if (values[i].is_null()) {
      statement.sql += " IS NULL";
      continue;
    }
    statement.sql += " = " + oracle_placeholder(statement.params.size());
    statement.params.push_back({key_columns[i], values[i]});
  }
  return statement;
}

InsertStatement build_oracle_insert_rows(const std::string& table, const std::vector<Json>& rows) {
  if (rows.empty()) throw oracle_insert_without_rows_error();
  std::vector<std::string> columns;
  // One column list has to serve all rows, so the keys of every row are gathered before any text
  // is written. The linear search keeps first-seen order and drops repeats.
  for (const Json& row : rows) {
    if (!row.is_object()) throw inserted_row_not_object_error();
    for (const auto& [key, value] : row.items()) {
      if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
    }
  }
  std::string column_list;
  for (const std::string& column : columns) {
    if (!column_list.empty()) column_list += ", ";
    column_list += quote_identifier(kStyle, column);
  }
  // INSERT ALL needs a complete INTO clause for each row, so the shared piece is built once and
  // repeated.
  const std::string into = quote_oracle_name(table) + " (" + column_list + ") VALUES ";
  InsertStatement statement;
  statement.sql = rows.size() == 1 ? "INSERT INTO " : "INSERT ALL";
  for (const Json& row : rows) {
    if (rows.size() > 1) statement.sql += " INTO ";
    statement.sql += into + "(";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) statement.sql += ", ";
      const auto it = row.find(columns[c]);
      // Rows {"A":1} and {"B":2} share the columns A and B and give the value lists (:1, NULL) and
      // (NULL, :2).
      std::optional<TypedParam> param = it == row.end() ? std::nullopt : insert_param(*it);
      if (!param) {
        statement.sql += "NULL";
        continue;
      }
      statement.sql += oracle_placeholder(statement.params.size());
      statement.params.push_back(std::move(*param));
      // Kept in step with params: entry n names the column that parameter n belongs to, which the
      // NULL literals would otherwise make impossible to tell.
      statement.param_columns.push_back(columns[c]);
    }
    statement.sql += ")";
  }
  // Oracle's multi-table insert requires a subquery and runs its INTO clauses once per row of it;
  // DUAL has one row, so each clause inserts once.
  if (rows.size() > 1) statement.sql += " SELECT 1 FROM DUAL";
  return statement;
}

}  // namespace quillmere
