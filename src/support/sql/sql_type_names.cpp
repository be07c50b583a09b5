/*
 * Sorts column types into families by searching a lower-cased copy of the declared name for
 * fragments, or by comparing it whole for JSON. The families overlap: "bigint" passes both the
 * integer and the numeric test, so a caller that wants one answer must choose the order in which
 * it asks.
 */
#include "support/sql/sql_type_names.h"

#include <initializer_list>
#include <string>

namespace quillmere {

namespace {

bool contains_any(std::string_view type_name, std::initializer_list<std::string_view> words) {
  const std::string lower = ascii_lower(type_name);
  for (std::string_view word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

bool is_numeric_type_name(std::string_view type_name) {
  return contains_any(type_name, {"int", "numeric", "decimal", "real", "float", "double"});
}

bool is_bool_type_name(std::string_view type_name) { return contains_any(type_name, {"bool"}); }

bool is_json_type_name(std::string_view type_name) {
  // Compared whole, so "json[]" does not count.
  const std::string lower = ascii_lower(type_name);
  return lower == "json" || lower == "jsonb";
}

bool is_integer_type_name(std::string_view type_name) {
  // Ruled out first because "interval" contains "int".
  if (contains_any(type_name, {"interval"})) return false;
  return contains_any(type_name, {"int", "serial"});
}

bool is_float_type_name(std::string_view type_name) {
  return contains_any(type_name, {"real", "float", "double"});
}

bool is_uuid_type_name(std::string_view type_name) { return contains_any(type_name, {"uuid"}); }

}  // namespace quillmere
