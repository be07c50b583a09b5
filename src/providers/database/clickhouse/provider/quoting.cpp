/*
 * Writes text and names as quoted ClickHouse SQL and reads quoted names back into plain ones.
 * String literals and identifiers share one escaping loop and differ only in the quote character.
 * A table name that carries its own database is split and unquoted first, then each part is quoted
 * afresh.
 */
#include "providers/database/clickhouse/provider/quoting.h"

#include <fmt/format.h>

#include "support/text/trim_space.h"

namespace quillmere {
namespace {

std::string escape_with(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == quote || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> strip_quotes(std::string_view text, char quote) {
  // A lone quote character is both front and back, so without the size test the length below would
  // wrap around.
  if (text.size() < 2 || text.front() != quote || text.back() != quote) return std::nullopt;
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    // Steps over the second quote of a doubled pair: a""b gives a"b.
    if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) ++i;
  }
  return out;
}

}  // namespace

std::string escape_string_literal(std::string_view text) { return escape_with(text, '\''); }

std::string quote_string_value(std::string_view text) {
  return fmt::format("'{}'", escape_string_literal(text));
}

std::string quote_clickhouse_identifier(std::string_view name) {
  return fmt::format("`{}`", escape_with(name, '`'));
}

std::string unquote_identifier(std::string_view name) {
  const std::string_view trimmed = trim_space(name);
  if (auto inner = strip_quotes(trimmed, '"')) return *inner;
  if (auto inner = strip_quotes(trimmed, '`')) return *inner;
  return std::string(trimmed);
}

std::optional<std::pair<std::string, std::string>> split_qualified_name(std::string_view name) {
  char open = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (open != 0) {
      // A doubled quote closes the run and reopens it at once, so "a"".b".c splits at its last
      // dot.
      if (c == open) open = 0;
    } else if (c == '"' || c == '`') {
      open = c;
    } else if (c == '.') {
      return std::make_pair(unquote_identifier(name.substr(0, i)), unquote_identifier(name.substr(i + 1)));
    }
  }
  return std::nullopt;
}

std::string quote_clickhouse_table(std::string_view database, std::string_view table) {
  if (auto parts = split_qualified_name(table)) {
    return fmt::format("{}.{}", quote_clickhouse_identifier(parts->first),
                       quote_clickhouse_identifier(parts->second));
  }
  if (database.empty()) return quote_clickhouse_identifier(table);
  return fmt::format("{}.{}", quote_clickhouse_identifier(database), quote_clickhouse_identifier(table));
}

}  // namespace quillmere
