/*
 * Builds the text of a filtered SELECT. Each condition is rendered by itself: its operator is
 * checked, its column quoted, and its value turned from JSON to text and then to a literal chosen
 * by the column's type. Conditions that render to nothing are dropped before the rest are joined.
 * List values are first split into items, and text matches go through a form that depends on the
 * SQL style. No state is kept between calls.
 */
#include "domain/database/filter_builder.h"

#include <nlohmann/json.hpp>

#include "domain/database/filter_operator.h"
#include "support/json/json_writer.h"
#include "support/sql/quoting.h"
#include "support/sql/sql_literal.h"
#include "support/sql/sql_type_names.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

// A JSON string gives its own characters, any other value its compact JSON text.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return to_compact_json(value);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// At most one leading "-", digits, then optionally "." and digits.
bool is_plain_decimal(std::string_view text) {
  // Examples: "-12.50" and "007" pass, while "+5", "1e5", ".5" and "5." do not.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  // No digit was read after the optional sign, which refuses an empty text, a lone "-" and ".5".
  if (i == int_start) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  // The index steps past the point first, so the last test can demand at least one digit after it
  // and nothing behind those digits.
  const std::size_t frac_start = ++i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  return i > frac_start && i == text.size();
}

// A missing map and a column not in the map give the same answer, no type, and the value is then
// written as a string literal.
std::optional<std::string> type_of(const std::optional<ColumnTypeMap>& column_types,
                                   const std::string& column) {
  if (!column_types) return std::nullopt;
  auto it = column_types->find(column);
  if (it == column_types->end()) return std::nullopt;
  return it->second;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string build_filter_select_sql(SqlStyle style, const std::optional<std::string>& schema,
                                    const std::string& table,
                                    const std::optional<std::vector<FilterCondition>>& conditions,
                                    const std::optional<std::vector<std::string>>& columns,
                                    const std::optional<ColumnTypeMap>& column_types) {
  std::string column_part = "*";
  // An empty column list reads as no list, since a SELECT with nothing between SELECT and FROM
  // would not return the table's columns.
  if (columns && !columns->empty()) {
    std::vector<std::string> quoted;
    for (const std::string& column : *columns) quoted.push_back(quote_identifier(style, column));
    column_part = join(quoted, ", ");
  }
  std::string sql =
      "SELECT " + column_part + " FROM " +
      quote_qualified_name(style, schema ? std::optional<std::string_view>(*schema) : std::nullopt, table);
  std::vector<std::string> rendered;
  if (conditions) {
    for (const FilterCondition& condition : *conditions) {
      if (auto text = render_filter_condition(style, column_types, condition)) {
        rendered.push_back(std::move(*text));
      }
    }
  }
  // WHERE is added only when some condition survived; if all were dropped, the statement reads the
  // whole table.
  if (!rendered.empty()) sql += " WHERE " + join(rendered, " AND ");
  return sql;
}

std::optional<std::string> render_filter_condition(SqlStyle style,
                                                   const std::optional<ColumnTypeMap>& column_types,
                                                   const FilterCondition& condition) {
  const std::string column = quote_identifier(style, condition.column);
  const FilterOperator op = require_filter_operator(condition.op);
  // The received operator text can go into the SQL here because the lookup above matched it
  // exactly against the operator table.
  if (op == FilterOperator::IsNull || op == FilterOperator::IsNotNull) return column + " " + condition.op;
  // An operator that needs a value and has none leaves the condition out; an unknown operator
  // fails above, with or without a value.
  if (!condition.value) return std::nullopt;
  const std::string op_text(filter_operator_text(op));
  const std::optional<std::string> type_name = type_of(column_types, condition.column);

  switch (op) {
    case FilterOperator::In:
    case FilterOperator::NotIn: {
      const std::vector<Json> items = filter_value_list(*condition.value);
      // Only an empty array gets here with no items, as a string yields at least one piece.
      // Dropping the condition avoids "IN ()", which many engines reject.
      if (items.empty()) return std::nullopt;
      std::vector<std::string> literals;
      for (const Json& item : items) {
        // Each item is typed by itself, so in a numeric column the value "1, x" renders as (1,
        // 'x').
        literals.push_back(render_filter_literal(style, value_text(item), type_name));
      }
      return column + " " + op_text + " (" + join(literals, ", ") + ")";
    }
    case FilterOperator::Like:
    case FilterOperator::NotLike: {
      std::string pattern = value_text(*condition.value);
      // A text without "%" becomes a contains search: "ab" turns into "%ab%", while "ab%" is kept
      // and matches only at the start.
      if (pattern.find('%') == std::string::npos) pattern = "%" + pattern + "%";
      return build_like_condition(style, column, op == FilterOperator::NotLike,
                                  sql_string_literal(style, pattern));
    }
    default:
      return column + " " + op_text + " " +
             render_filter_literal(style, value_text(*condition.value), type_name);
  }
}

std::vector<Json> filter_value_list(const Json& value) {
  if (value.is_array()) return std::vector<Json>(value.begin(), value.end());
  if (!value.is_string()) return {value};
  const std::string& text = value.get_ref<const std::string&>();
  std::vector<Json> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // After the last comma the count is computed from npos and is larger than what remains, and
    // substr cuts it to the end of the text. For "a, b" the pieces are "a" and " b", the second
    // trimmed to "b".
    const std::string_view piece = std::string_view(text).substr(start, comma - start);
    items.emplace_back(std::string(trim_unicode_whitespace(piece)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string render_filter_literal(SqlStyle style, std::string_view text,
                                  const std::optional<std::string>& type_name) {
  // Without a type the value is quoted whatever it looks like, so 5 becomes '5'.
  if (type_name) {
    const std::string_view trimmed = trim_unicode_whitespace(text);
    // The text is written without quotes here, so the decimal check must stay: it limits what gets
    // through to digits, one "-" and one point. Something like "1e5" falls through to a quoted
    // literal.
    if (is_numeric_type_name(*type_name) && is_plain_decimal(trimmed)) return std::string(trimmed);
    if (is_bool_type_name(*type_name)) {
      // Case is ignored, so "True" gives TRUE; other words such as "yes" fall through to the
      // string literal.
      const std::string lower = ascii_lower(trimmed);
      if (lower == "1" || lower == "true") return "TRUE";
      if (lower == "0" || lower == "false") return "FALSE";
    }
  }
  return sql_string_literal(style, text);
}

std::string build_like_condition(SqlStyle style, std::string_view column_sql, bool negated,
                                 std::string_view pattern_sql) {
  const std::string column(column_sql);
  const std::string pattern(pattern_sql);
  switch (style) {
    case SqlStyle::MySql:
      return column + (negated ? " NOT LIKE " : " LIKE ") + pattern;
    case SqlStyle::Postgres:
      // ILIKE works on text, so the cast lets number or date columns be matched too, and it
      // ignores case by itself.
      return column + "::text" + (negated ? " NOT ILIKE " : " ILIKE ") + pattern;
    case SqlStyle::SqlServer:
      // The cast gives LIKE a character operand for any column type that converts to nvarchar;
      // whether case matters is left to the collation.
      return "CAST(" + column + " AS nvarchar(max))" + (negated ? " NOT LIKE " : " LIKE ") + pattern;
    default:
      // Both sides are lowered so that the match ignores case without relying on ILIKE or a
      // collation.
      return "LOWER(" + column + ")" + (negated ? " NOT LIKE " : " LIKE ") + "LOWER(" + pattern + ")";
  }
}

}  // namespace quillmere
