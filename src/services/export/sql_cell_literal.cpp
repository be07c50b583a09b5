#include "services/export/sql_cell_literal.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "services/database/sql_literals.h"
#include "services/export/clickhouse_value_literal.h"
#include "services/export/sql_server_cell_text.h"
#include "support/crypto/base64.h"
#include "support/json/json_writer.h"
#include "support/sql/sql_literal.h"

namespace quillmere {
namespace {

template <typename ByteRange>
std::string hex_of(const ByteRange& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

std::optional<std::string> binary_literal(SqlDialect dialect, std::string_view base64) {
  Base64Decoded decoded = base64_decode(base64);
  if (!decoded.error.empty()) return std::nullopt;
  const std::string hex = hex_of(decoded.bytes);
  switch (dialect) {
    case SqlDialect::Postgres:
      return sql_string_literal(SqlStyle::Postgres, "\\x" + hex) + "::bytea";
    case SqlDialect::MySql:
    case SqlDialect::Sqlite:
      return "X'" + hex + "'";
    case SqlDialect::SqlServer:
      return "0x" + hex;
    case SqlDialect::ClickHouse:
      return "unhex('" + hex + "')";
    default:
      return std::nullopt;
  }
}

// A decimal or exponent number, as every engine reads it unquoted.
bool is_number_token(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// The words a non-finite double is shown as when a cell carries it as text (SQLite's REAL
// infinities, PostgreSQL's float and numeric specials).
std::optional<double> non_finite_text(std::string_view text) {
  if (text == "Infinity" || text == "inf" || text == "+inf") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity" || text == "-inf") return -std::numeric_limits<double>::infinity();
  if (text == "NaN" || text == "nan") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

bool number_kind(const ColumnValueKind& kind) {
  if (!kind) return false;
  switch (*kind) {
    case ParamKind::Int32:
    case ParamKind::Int64:
    case ParamKind::Float32:
    case ParamKind::Float64:
    case ParamKind::Decimal:
      return true;
    default:
      return false;
  }
}

std::string non_finite_literal(SqlDialect dialect, double value) {
  const bool nan = std::isnan(value);
  const bool negative = !nan && value < 0;
  switch (dialect) {
    case SqlDialect::Postgres:
      return nan ? "'NaN'::float8" : negative ? "'-Infinity'::float8" : "'Infinity'::float8";
    case SqlDialect::ClickHouse:
      return nan ? "nan" : negative ? "-inf" : "inf";
    case SqlDialect::Sqlite:
      // SQLite stores no NaN (it becomes NULL); 9e999 overflows to its infinity.
      return nan ? "NULL" : negative ? "-9e999" : "9e999";
    default:
      return "NULL";
  }
}

// An array element of PostgreSQL's array literal: quoted with backslash escapes, NULL unquoted.
void append_array_element(std::string& out, const Json& value) {
  if (value.is_null()) {
    out += "NULL";
    return;
  }
  if (value.is_array()) {
    out.push_back('{');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_array_element(out, value[i]);
    }
    out.push_back('}');
    return;
  }
  const std::string text = value.is_string()    ? value.get<std::string>()
                           : value.is_boolean() ? std::string(value.get<bool>() ? "t" : "f")
                                                : to_compact_json(value);
  out.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Only a type name of the catalogue's plain characters is written as a cast.
bool plain_type_name(std::string_view type) {
  if (type.empty()) return false;
  for (const char c : type) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == ' ' || c == '[' || c == ']' || c == '.' || c == '(' || c == ')' ||
                       c == ',';
    if (!plain) return false;
  }
  return true;
}

// PostgreSQL shows an array column's type with "[]" ("INT4[]").
bool postgres_array_column(const ResultColumn& column) {
  return column.kind == ParamKind::Array || column.type.ends_with("[]");
}

std::optional<std::string> postgres_array_literal(const ResultColumn& column, const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::string text;
  append_array_element(text, value);
  std::string literal = sql_string_literal(SqlStyle::Postgres, text);
  if (plain_type_name(column.type)) literal += "::" + column.type;
  return literal;
}

}  // namespace

std::string sql_cell_literal(SqlDialect dialect, SqlStyle literal_style, const ResultColumn& column,
                             const ResultRows& rows, std::size_t row, std::size_t cell) {
  const ResultRows::CellView view = rows.cell(row, cell);
  if (view.type == CellType::Null) return "NULL";
  if (view.type == CellType::Double && !std::isfinite(view.double_value)) {
    return non_finite_literal(dialect, view.double_value);
  }
  if (view.type == CellType::Text && (column.kind == ParamKind::Bytes || view.bytes)) {
    if (std::optional<std::string> literal = binary_literal(dialect, view.text)) return *literal;
  }
  if (view.type == CellType::Text && dialect == SqlDialect::SqlServer) {
    if (std::optional<std::string> text = sql_server_cell_text(column, view.text)) {
      return json_value_to_sql_literal(literal_style, Json(*text));
    }
  }
  if (view.type == CellType::Text && number_kind(column.kind)) {
    // A number column's cell shown as text (digits no double holds, a decimal, a non-finite
    // double) is written as the number it is, never as a string the column would keep as text.
    if (const std::optional<double> special = non_finite_text(view.text)) {
      return non_finite_literal(dialect, *special);
    }
    if (is_number_token(view.text)) return std::string(view.text);
  }
  if (view.type == CellType::Text && dialect == SqlDialect::Sqlite &&
      view.text.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
    // The sqlite3 shell reads a script's CR LF as LF, inside literals too, and ends a statement's
    // text at a NUL byte.
    return "CAST(X'" + hex_of(view.text) + "' AS TEXT)";
  }
  if (dialect == SqlDialect::ClickHouse && (view.type == CellType::Json || view.type == CellType::Text)) {
    if (std::optional<std::string> literal =
            clickhouse_composite_literal(literal_style, column.type, view.text))
      return *literal;
    if (view.type == CellType::Text) return clickhouse_string_literal(literal_style, view.text);
  }
  const Json value = rows.cell_json(row, cell);
  if (dialect == SqlDialect::Postgres && postgres_array_column(column)) {
    if (std::optional<std::string> literal = postgres_array_literal(column, value)) return *literal;
  }
  return json_value_to_sql_literal(literal_style, value);
}

}  // namespace quillmere
