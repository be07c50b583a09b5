/*
 * Turns the grid's inserts, updates, deletes and page reads into SQL text with a matching list of
 * parameters. Names are quoted into the text by the connection's style, while row and filter
 * values travel as parameters. One RowStatement is handed through the helpers, and each takes its
 * placeholder from the number of parameters already in it, so text must be rendered in the order
 * its values are bound. The builders only check and assemble; running the statement is left to the
 * caller. The readers at the end take filters and sorts from JSON.
 */
#include "services/database/rows/rows_statements.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/database_kind.h"
#include "domain/database/filter_builder.h"
#include "domain/database/filter_operator.h"
#include "support/error/app_error.h"
#include "support/error/validation_errors.h"
#include "support/json/json_exact_number.h"
#include "support/json/record_reader.h"
#include "support/sql/quoting.h"
#include "support/sql/sql_placeholder.h"
#include "support/sql/sql_type_names.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

std::string table_reference(SqlStyle style, const std::string& database, const std::string& table) {
  return quote_qualified_name(style, database, table);
}

// "column = placeholder" per entry of `map`, joined by commas, placeholders from the statement's
// next position; each value is added to the statement's parameters.
std::string render_assignments(SqlStyle style, const Json& map, RowStatement& statement) {
  std::string out;
  for (const auto& [name, value] : map.items()) {
    if (!out.empty()) out += ", ";
    // The placeholder is taken before the push, since its position is the count of parameters so
    // far. A null value is bound like any other here, because SET column = NULL is a real
    // assignment, unlike a comparison in a key match.
    out += quote_identifier(style, name) + " = " + sql_placeholder(style, statement.params.size());
    statement.params.push_back({name, value});
  }
  return out;
}

// "column = placeholder" per key entry of `map`, joined by AND; a null key value matches with IS
// NULL (no row equals NULL) and takes no parameter.
std::string render_key_match(SqlStyle style, const Json& map, RowStatement& statement) {
  std::string out;
  for (const auto& [name, value] : map.items()) {
    if (!out.empty()) out += " AND ";
    if (value.is_null()) {
      out += quote_identifier(style, name) + " IS NULL";
      continue;
    }
    out += quote_identifier(style, name) + " = " + sql_placeholder(style, statement.params.size());
    statement.params.push_back({name, value});
  }
  return out;
}

// Anything but a non-empty object counts as no entries. The update and delete builders rely on
// this: an empty key would leave nothing after WHERE.
bool has_entries(const Json& map) { return map.is_object() && !map.empty(); }

// Adds one parameter and answers its placeholder. The name ties the value to a column whose type
// it is bound in; an empty name ties it to none.
std::string bind(SqlStyle style, RowStatement& statement, const std::string& column, Json value) {
  std::string placeholder = sql_placeholder(style, statement.params.size());
  statement.params.push_back({column, std::move(value)});
  return placeholder;
}

// The number a comparison value names when it has a fraction, in the plain decimal form (an
// optional "-", digits, "." and digits); none for any other value.
std::optional<std::string> fraction_number(const Json& value) {
  // Text and JSON numbers take the same path. "-12.50" is answered unchanged, while "12", ".5",
  // "5." and "1.5e3" give none because digits must stand on both sides of the point and nothing
  // may follow them.
  std::string text = value.is_string() ? value.get<std::string>() : value.is_number() ? value.dump() : "";
  text = std::string(trim_unicode_whitespace(text));
  std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start;
  };
  if (!digits() || at == text.size() || text[at] != '.') return std::nullopt;
  ++at;
  if (!digits() || at != text.size()) return std::nullopt;
  return text;
}

// The condition of one filter, or nothing when the filter is skipped.
std::optional<std::string> filter_condition(SqlStyle style, const FilterCondition& filter,
                                            const std::vector<std::string>& integer_columns,
                                            RowStatement& statement) {
  const std::string column = quote_identifier(style, filter.column);
  // An unknown operator fails whether or not a value came with it.
  const FilterOperator op = require_filter_operator(filter.op);
  // These two compare with no value, so they are settled before the test below, which would
  // otherwise drop them.
  if (op == FilterOperator::IsNull || op == FilterOperator::IsNotNull) return column + " " + filter.op;
  // The filter is skipped before anything is bound, so the positions of later placeholders are not
  // disturbed.
  if (!filter.value || filter.value->is_null()) return std::nullopt;
  const std::string op_text(filter_operator_text(op));
  switch (op) {
    case FilterOperator::In:
    case FilterOperator::NotIn: {
      const std::vector<Json> items = filter_value_list(*filter.value);
      // An empty list skips the filter, since "IN ()" is not valid in standard SQL. The page is
      // then not narrowed by it, even for IN.
      if (items.empty()) return std::nullopt;
      std::string placeholders;
      for (const Json& item : items) {
        if (!placeholders.empty()) placeholders += ", ";
        placeholders += bind(style, statement, filter.column, item);
      }
      return column + " " + op_text + " (" + placeholders + ")";
    }
    case FilterOperator::Like:
    case FilterOperator::NotLike: {
      Json pattern = *filter.value;
      // Text without a "%" becomes a contains search: "ann" is bound as "%ann%", while "ann%"
      // stays a prefix search. A "_" alone does not count as a pattern, so "a_b" is wrapped too.
      if (pattern.is_string() && pattern.get_ref<const std::string&>().find('%') == std::string::npos) {
        pattern = "%" + pattern.get<std::string>() + "%";
      }
      const std::string placeholder = bind(style, statement, filter.column, std::move(pattern));
      return build_like_condition(style, column, op == FilterOperator::NotLike, placeholder);
    }
    default: {
      // A fraction is no integer: bound under no column's name, so it is not read in the column's
      // own type. An integer keeps the column's type, which its index serves.
      const std::optional<std::string> number =
          std::find(integer_columns.begin(), integer_columns.end(), filter.column) != integer_columns.end()
              ? fraction_number(*filter.value)
              : std::nullopt;
      // For example, "> 2.5" on an integer column binds the exact number 2.5 without a name, while
      // "> 2" falls through and is bound under the column's name.
      if (number)
        return column + " " + op_text + " " + bind(style, statement, "", json_exact_number(*number));
      return column + " " + op_text + " " + bind(style, statement, filter.column, *filter.value);
    }
  }
}

// An empty direction leaves the order to the server's default. Otherwise only the fixed words ASC
// and DESC reach the SQL, whatever the case of the input; other text is refused with VALID_002.
std::string sort_key(SqlStyle style, const SortCondition& sort) {
  const std::string column = quote_identifier(style, sort.column);
  if (sort.direction.empty()) return column;
  const std::string direction = ascii_lower(sort.direction);
  if (direction == "asc") return column + " ASC";
  if (direction == "desc") return column + " DESC";
  throw AppError::from_kind(AppErrorKind::VALID_002);
}

// A missing value takes the fallback, but a given zero or negative one is refused with VALID_002,
// not raised to 1.
std::int32_t at_least_one(const std::optional<std::int32_t>& value, std::int32_t fallback) {
  const std::int32_t chosen = value.value_or(fallback);
  if (chosen < 1) throw AppError::from_kind(AppErrorKind::VALID_002);
  return chosen;
}

}  // namespace

RowStatement build_insert_row_sql(SqlStyle style, const std::string& database, const std::string& table,
                                  const Json& data) {
  if (!has_entries(data)) throw no_insert_data_error();
  RowStatement statement;
  std::string columns;
  std::string placeholders;
  // Both lists grow in the same pass, so the nth column always meets the nth placeholder.
  for (const auto& [name, value] : data.items()) {
    if (!columns.empty()) {
      columns += ", ";
      placeholders += ", ";
    }
    columns += quote_identifier(style, name);
    placeholders += bind(style, statement, name, value);
  }
  statement.sql = "INSERT INTO " + table_reference(style, database, table) + " (" + columns + ") VALUES (" +
                  placeholders + ")";
  return statement;
}

RowStatement build_update_rows_sql(SqlStyle style, const std::string& database, const std::string& table,
                                   const Json& primary_key, const Json& data) {
  if (!has_entries(data)) throw no_update_data_error();
  if (!has_entries(primary_key)) {
    throw no_update_key_error();
  }
  RowStatement statement;
  // SET must be rendered before WHERE, as it comes first in the text and both add to the same
  // parameters. With two changed columns and one non-null key column, SET takes the first two
  // positions and the key the third.
  const std::string set_list = render_assignments(style, data, statement);
  const std::string where_list = render_key_match(style, primary_key, statement);
  statement.sql =
      "UPDATE " + table_reference(style, database, table) + " SET " + set_list + " WHERE " + where_list;
  return statement;
}

RowStatement build_delete_rows_sql(SqlStyle style, const std::string& database, const std::string& table,
                                   const Json& primary_key) {
  if (!has_entries(primary_key)) {
    throw no_delete_key_error();
  }
  RowStatement statement;
  const std::string where_list = render_key_match(style, primary_key, statement);
  statement.sql = "DELETE FROM " + table_reference(style, database, table) + " WHERE " + where_list;
  return statement;
}

// Page numbers start at 1: page 3 of size 50 gives offset (3 - 1) * 50 = 100. The arithmetic is
// 64-bit because page 50,001 of size 50,000 starts at 2,500,000,000, beyond a 32-bit integer.
RowPageWindow row_page_window(const ListRowsQuery& query) {
  const std::int64_t size = at_least_one(query.page_size, kDefaultRowPageSize);
  return {size, (static_cast<std::int64_t>(at_least_one(query.page, 1)) - 1) * size};
}

RowStatement build_list_rows_sql(DatabaseType kind, const ListRowsQuery& query,
                                 const std::vector<std::string>& integer_columns) {
  const SqlStyle style = sql_style_for_kind(kind);
  const auto [page_size, offset] = row_page_window(query);

  RowStatement statement;
  std::string sql = "SELECT * FROM " + table_reference(style, query.database, query.table);
  std::string conditions;
  for (const FilterCondition& filter : query.filters) {
    // A skipped filter adds neither text nor "AND"; when all are skipped, the statement has no
    // WHERE.
    if (auto condition = filter_condition(style, filter, integer_columns, statement)) {
      if (!conditions.empty()) conditions += " AND ";
      conditions += *condition;
    }
  }
  if (!conditions.empty()) sql += " WHERE " + conditions;

  std::string order;
  // The sorts keep the order of the query, so the first is the leading key and later ones break
  // its ties.
  for (const SortCondition& sort : query.sorts) {
    if (!order.empty()) order += ", ";
    order += sort_key(style, sort);
  }
  if (!order.empty()) sql += " ORDER BY " + order;

  const std::string size_text = std::to_string(page_size);
  const std::string offset_text = std::to_string(offset);
  if (kind == DatabaseType::Mssql || kind == DatabaseType::Oracle) {
    // SQL Server accepts OFFSET and FETCH only after an ORDER BY. The constant subquery meets that
    // rule without sorting, so the order of rows between pages is not guaranteed.
    if (order.empty() && kind == DatabaseType::Mssql) sql += " ORDER BY (SELECT NULL)";
    sql += " OFFSET " + offset_text + " ROWS FETCH NEXT " + size_text + " ROWS ONLY";
  } else if (style == SqlStyle::Postgres) {
    // Bound, so that every page of a table is one prepared statement on the server. The names
    // are no column's: the values are bound as the integers they are.
    const std::string limit = bind(style, statement, "", page_size);
    // The limit is bound in its own step beforehand, so it takes the earlier position: after two
    // filter values, the limit is third and the offset fourth.
    sql += " LIMIT " + limit + " OFFSET " + bind(style, statement, "", offset);
  } else {
    // Both numbers come from integers checked by row_page_window, so they can stand in the text
    // unquoted.
    sql += " LIMIT " + size_text + " OFFSET " + offset_text;
  }
  statement.sql = std::move(sql);
  return statement;
}

// The operator is read as plain text and checked only when the condition is built. The value may
// be absent, which suits IS NULL and makes other filters drop out.
FilterCondition JsonReader<FilterCondition>::read(const Json& node) {
  static constexpr auto reader = record_reader<FilterCondition>(
      "FilterCondition", required_field<&FilterCondition::column>("column"),
      required_field<&FilterCondition::op>("operator"), defaulted_field<&FilterCondition::value>("value"));
  return reader.read(node);
}

// The direction must be present, but its wording is checked only in sort_key.
SortCondition JsonReader<SortCondition>::read(const Json& node) {
  static constexpr auto reader =
      record_reader<SortCondition>("SortCondition", required_field<&SortCondition::column>("column"),
                                   required_field<&SortCondition::direction>("direction"));
  return reader.read(node);
}

}  // namespace quillmere
