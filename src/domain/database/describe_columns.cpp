/*
 * Builds the statement that lists a table's columns for each SQL style and turns the resulting
 * rows into column records. The two halves are joined by position alone: the parser reads cells by
 * index, so a select list and the indexes that read it must change together. Both halves must also
 * be given the same style. The cell helpers turn missing or mistyped cells into empty values,
 * which is what lets the parser go on through short rows.
 */
#include "domain/database/describe_columns.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "support/sql/quoting.h"
#include "support/sql/sql_literal.h"
#include "support/text/decimal_integer.h"

namespace quillmere {

namespace {

// Only the first dot counts: "sales.orders.old" gives ("sales", "orders.old"). A leading dot gives
// an empty schema, not the default one.
std::pair<std::string, std::string> split_at_first_dot(const std::string& name,
                                                       const std::string& default_schema) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return {default_schema, name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// One row of a description result.
struct Row {
  // Borrowed, so the result rows must outlive every Row made from them.
  const ResultRows& rows;
  std::size_t index;
};

std::optional<Json> cell(Row row, std::size_t column) {
  // Checked against this row's own cell count, so a short row gives nothing instead of being read
  // past its end.
  if (column >= row.rows.cell_count(row.index)) return std::nullopt;
  return row.rows.cell_json(row.index, column);
}

std::optional<std::int64_t> cell_i64(Row row, std::size_t column) {
  const std::optional<Json> value = cell(row, column);
  return json_value_as_i64(value ? &*value : nullptr);
}

std::string cell_text(Row row, std::size_t column) {
  const std::optional<Json> value = cell(row, column);
  // A missing cell, a JSON null and a number all become the empty text.
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool cell_contains(Row row, std::size_t index, std::string_view word) {
  return cell_text(row, index).find(word) != std::string::npos;
}

// "YES" exactly; a missing or non-text cell counts as nullable.
bool information_schema_nullable(Row row) {
  // Index 2 serves both layouts: is_nullable in the information_schema select lists, and Null in
  // MySQL's DESCRIBE output (Field, Type, Null, Key, Default, Extra).
  const std::optional<Json> value = cell(row, 2);
  if (!value || !value->is_string()) return true;
  return value->get<std::string>() == "YES";
}

ResultColumn described_column(std::string name, std::string type) {
  ResultColumn column;
  column.name = std::move(name);
  column.type = std::move(type);
  column.kind = ParamKind::String;
  column.editability = Editability::Native;
  return column;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return text;
}

}  // namespace

std::string build_describe_sql(SqlStyle style, const std::string& schema, const std::string& table) {
  switch (style) {
    case SqlStyle::MySql:
      return "DESCRIBE " + quote_identifier(style, schema) + "." + quote_identifier(style, table);
    case SqlStyle::Sqlite:
      return "PRAGMA table_info(" + sql_string_literal(style, table) + ")";
    case SqlStyle::SqlServer: {
      const auto [owner, name] = split_at_first_dot(table, "dbo");
      return "SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT, "
             "CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE FROM "
             "INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = " +
             sql_string_literal(style, owner) + " AND TABLE_NAME = " + sql_string_literal(style, name) +
             " ORDER BY ORDINAL_POSITION";
    }
    default: {
      const auto [owner, name] = split_at_first_dot(table, "public");
      // The ordering matters because the parser keeps the rows in the order they arrive.
      return "select column_name, data_type, is_nullable, column_default, "
             "character_maximum_length, numeric_precision, numeric_scale from "
             "information_schema.columns where table_schema = " +
             sql_string_literal(style, owner) + " and table_name = " + sql_string_literal(style, name) +
             " order by ordinal_position";
    }
  }
}

std::vector<ResultColumn> parse_describe_columns(SqlStyle style, QueryResult result) {
  std::vector<ResultColumn> columns;
  columns.reserve(result.rows.size());
  for (std::size_t index = 0; index < result.rows.size(); ++index) {
    const Row row{result.rows, index};
    if (style == SqlStyle::Sqlite) {
      ResultColumn column = described_column(cell_text(row, 1), cell_text(row, 2));
      const std::optional<std::int64_t> not_null = cell_i64(row, 3);
      const std::optional<std::int64_t> key_position = cell_i64(row, 5);
      // A flag that is missing or unreadable leaves the column nullable.
      column.nullable = !(not_null && *not_null != 0);
      // SQLite gives the 1-based place within the primary key and 0 for other columns, so the
      // second column of a composite key has 2 and still counts.
      column.primary_key = key_position && *key_position > 0;
      column.auto_increment = upper_ascii(cell_text(row, 2)).find("AUTOINCREMENT") != std::string::npos;
      columns.push_back(std::move(column));
      continue;
    }
    ResultColumn column = described_column(cell_text(row, 0), cell_text(row, 1));
    column.nullable = information_schema_nullable(row);
    if (style == SqlStyle::MySql) {
      // DESCRIBE puts the key kind in cell 3 and extras in cell 5; the other styles have the
      // column default in cell 3.
      column.primary_key = cell_contains(row, 3, "PRI");
      column.auto_increment = cell_contains(row, 5, "auto_increment");
    } else {
      // A PostgreSQL serial column has a default such as nextval('orders_id_seq'::regclass).
      column.auto_increment = cell_contains(row, 3, "nextval");
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

std::optional<std::int64_t> json_value_as_i64(const Json* value) {
  if (!value) return std::nullopt;
  // Tested before the general integer case, because is_number_integer is also true for unsigned
  // values. Without the range check 9223372036854775808 would turn negative in the cast; here it
  // gives nothing.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // Floating-point numbers, booleans and nulls end here, so 3.0 is not taken as 3.
  if (!value->is_string()) return std::nullopt;
  return parse_decimal_i64(value->get_ref<const std::string&>());
}

StructureLogLabels build_table_info_sql(const std::string& schema, const std::string& table) {
  return StructureLogLabels{"SHOW FULL COLUMNS, INDEXES, FOREIGN KEYS FROM `" + schema + "`.`" + table + "`",
                            "-- TABLE INFO: " + table};
}

std::pair<std::string, std::string> split_qualified_name(const std::string& name) {
  // Uses the same splitter and default as the SQL Server describe statement, so both resolve a
  // name alike.
  return split_at_first_dot(name, "dbo");
}

}  // namespace quillmere
