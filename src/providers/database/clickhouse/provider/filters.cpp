/*
 * Renders one table filter as a quoted column, an operator and its literals. The column types
 * serve one decision: whether a value that arrives as a string may be written as a bare number. IN
 * lists and plain comparisons share `literal` for this, while LIKE patterns are written as quoted
 * strings whatever the column's type.
 */
#include "providers/database/clickhouse/provider/filters.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "domain/database/filter_builder.h"
#include "domain/database/filter_operator.h"
#include "providers/database/clickhouse/provider/quoting.h"
#include "providers/database/clickhouse/provider/type_registry.h"
#include "providers/database/runtime/result_text.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {
namespace {

// An optional sign, then digits with an optional fraction and exponent, or inf, infinity, nan.
bool parses_as_float(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string word = ascii_lower(text.substr(i));
  if (word == "inf" || word == "infinity" || word == "nan") return true;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Digits on either side of the point will do: ".5" and "5." pass, "." does not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // The text must be used up, since a match is written into the SQL unquoted: "1 OR 1" stops at
  // the space and is refused.
  return i == text.size();
}

bool numeric_column(const std::optional<std::map<std::string, std::string>>& types,
                    const std::string& column) {
  // An unknown type counts as not numeric, which leaves string values quoted.
  if (!types) return false;
  const auto it = types->find(column);
  if (it == types->end()) return false;
  const std::string base = ascii_lower(clickhouse_base_type_name(it->second));
  for (std::string_view prefix : {"int", "uint", "float", "decimal"}) {
    if (base.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The string "42" becomes 42 for a numeric column and a quoted string for any other. Arrays and
// objects are written as their JSON text in quotes.
std::string literal(const Json& value, bool numeric) {
  if (value.is_null()) return "NULL";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (numeric && parses_as_float(text)) return text;
    return quote_string_value(text);
  }
  return quote_string_value(value.dump());
}

}  // namespace

std::optional<std::string> render_clickhouse_filter(
    const FilterCondition& condition, const std::optional<std::map<std::string, std::string>>& types) {
  const FilterOperator op = require_filter_operator(condition.op);
  const std::string column = quote_clickhouse_identifier(condition.column);
  // These operators take no value, so they are handled before a missing value drops the condition.
  if (op == FilterOperator::IsNull || op == FilterOperator::IsNotNull) {
    return column + " " + std::string(filter_operator_text(op));
  }
  if (!condition.value) return std::nullopt;
  const bool numeric = numeric_column(types, condition.column);
  switch (op) {
    case FilterOperator::In:
    case FilterOperator::NotIn: {
      const std::vector<Json> items = filter_value_list(*condition.value);
      if (items.empty()) return std::nullopt;
      std::string list;
      for (const Json& item : items) {
        if (!list.empty()) list += ", ";
        list += literal(item, numeric);
      }
      return column + " " + std::string(filter_operator_text(op)) + " (" + list + ")";
    }
    case FilterOperator::Like:
    case FilterOperator::NotLike: {
      std::string pattern = json_value_to_text(*condition.value);
      // A pattern without '%' becomes a contains search: "abc" turns into "%abc%", while "abc%"
      // stays a prefix search. An underscore does not count here, so "a_c" is wrapped too.
      if (pattern.find('%') == std::string::npos) pattern = "%" + pattern + "%";
      return column + (op == FilterOperator::NotLike ? " NOT LIKE " : " LIKE ") + quote_string_value(pattern);
    }
    default:
      return column + " " + std::string(filter_operator_text(op)) + " " + literal(*condition.value, numeric);
  }
}

}  // namespace quillmere
