/*
 * Builds a quoted SQL string literal in one pass: the style and the content pick the prefix, then
 * each byte is copied or escaped.
 */
#include "support/sql/sql_literal.h"

namespace quillmere {

namespace {

bool has_non_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::string sql_string_literal(SqlStyle style, std::string_view text) {
  // PostgreSQL escapes only when there is a backslash to escape: a\b becomes E'a\\b', while ab
  // stays 'ab'.
  const bool backslash_escapes =
      style == SqlStyle::MySql || (style == SqlStyle::Postgres && text.find('\\') != std::string_view::npos);
  std::string out;
  // Room for a prefix letter and two quotes; escapes can still grow the string.
  out.reserve(text.size() + 3);
  if (style == SqlStyle::Postgres && backslash_escapes) out.push_back('E');
  if (style == SqlStyle::SqlServer && has_non_ascii(text)) out.push_back('N');
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') {
      out += "''";
    } else if (backslash_escapes && c == '\\') {
      out += "\\\\";
    } else if (style == SqlStyle::MySql && c == '\0') {
      out += "\\0";
    } else if (style == SqlStyle::MySql && c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace quillmere
