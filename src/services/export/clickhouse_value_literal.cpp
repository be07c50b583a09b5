#include "services/export/clickhouse_array_literal.h"

#include <nlohmann/json.hpp>

#include "providers/database/clickhouse/provider/type_registry.h"
#include "support/sql/sql_literal.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace {

bool number_type(std::string_view base) {
  for (const std::string_view prefix : {"Int", "UInt", "Float", "Decimal"}) {
    if (base.starts_with(prefix)) return true;
  }
  return false;
}

// A number as ClickHouse reads it unquoted: digits with an optional sign, point and exponent.
bool number_text(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  bool digits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') {
      return false;
    }
  }
  return digits;
}

std::optional<std::string_view> non_finite_word(std::string_view text) {
  if (text == "NaN") return "nan";
  if (text == "Infinity") return "inf";
  if (text == "-Infinity") return "-inf";
  return std::nullopt;
}

}  // namespace

std::string clickhouse_string_literal(SqlStyle style, std::string_view text) {
  std::string literal;
  for (const char c : sql_string_literal(style, text)) {
    if (c == '\n') {
      literal += "\\n";
    } else {
      literal.push_back(c);
    }
  }
  return literal;
}

std::optional<std::string> clickhouse_array_literal(SqlStyle style, std::string_view type,
                                                    std::string_view json_text) {
  type = trim_space(type);
  while (const auto inner = strip_type_wrapper(type, "Nullable")) type = trim_space(*inner);
  if (!strip_type_wrapper(type, "Array")) return std::nullopt;
  std::string_view element = type;
  while (true) {
    if (const auto inner = strip_type_wrapper(element, "Array")) {
      element = trim_space(*inner);
    } else if (const auto nullable = strip_type_wrapper(element, "Nullable")) {
      element = trim_space(*nullable);
    } else {
      break;
    }
  }
  const std::string_view base = clickhouse_base_type_name(element);
  if (base == "Tuple" || base == "Map" || base == "Nested") return std::nullopt;
  const bool numbers = number_type(base);

  std::string out;
  for (std::size_t at = 0; at < json_text.size();) {
    const char c = json_text[at];
    if (c == '[' || c == ']' || c == ',') {
      out.push_back(c);
      ++at;
    } else if (c == '"') {
      std::size_t end = at + 1;
      while (end < json_text.size() && json_text[end] != '"') end += json_text[end] == '\\' ? 2 : 1;
      if (end >= json_text.size()) return std::nullopt;
      const nlohmann::json decoded =
          nlohmann::json::parse(json_text.substr(at, end + 1 - at), nullptr, false);
      if (!decoded.is_string()) return std::nullopt;
      const std::string& text = decoded.get_ref<const std::string&>();
      if (numbers && number_text(text)) {
        out += text;
      } else if (const auto word = numbers ? non_finite_word(text) : std::nullopt) {
        out += *word;
      } else {
        out += clickhouse_string_literal(style, text);
      }
      at = end + 1;
    } else if (json_text.substr(at).starts_with("null")) {
      out += "NULL";
      at += 4;
    } else if (json_text.substr(at).starts_with("true")) {
      out += "1";
      at += 4;
    } else if (json_text.substr(at).starts_with("false")) {
      out += "0";
      at += 5;
    } else if (number_text(json_text.substr(at, 1)) || c == '-') {
      const std::size_t start = at;
      while (at < json_text.size() && json_text[at] != ',' && json_text[at] != ']') ++at;
      const std::string_view number = json_text.substr(start, at - start);
      if (!number_text(number)) return std::nullopt;
      out += number;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace quillmere
