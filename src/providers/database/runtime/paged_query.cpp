/*
 * Wraps a statement as a derived table so that LIMIT and OFFSET can cut a page from it, and takes
 * such a wrapper apart again. Both wrappers clean the statement through paged_body, which uses
 * trailing_semicolon to tell a final semicolon from one inside quotes or comments.
 * wrap_paged_query writes the window as literal numbers, the form unwrap_paged_query reads back;
 * wrap_paged_query_bound passes it as parameters instead. The wrapper's text is spelled out in
 * each of these functions, so a change to the literal form must be made in both wrap_paged_query
 * and unwrap_paged_query.
 */
#include "providers/database/runtime/paged_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "domain/database/typed_param.h"
#include "support/error/query_errors.h"
#include "support/sql/script_lex.h"
#include "support/sql/sql_lexer.h"

namespace quillmere {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_script_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_script_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

// The position of the last semicolon that only whitespace and comments follow, or npos.
std::size_t trailing_semicolon(std::string_view text, const ScriptLexOptions& options) {
  std::size_t last = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t next = skip_whitespace_and_comments(text, pos, options);
    // Only blanks and comments were left, so the semicolon found last stands: "a; -- x" answers 1.
    if (next >= text.size()) break;
    if (next != pos) {
      pos = next;
      continue;
    }
    const char c = text[pos];
    if (c == ';') {
      last = pos++;
      continue;
    }
    // Real text follows, so an earlier semicolon was a separator: in "a; b;" position 1 is dropped
    // here at "b" and 4 is the answer.
    last = std::string_view::npos;
    // Must come before the plain quote test, since these strings take backslash escapes whatever
    // the dialect's setting. Read as a plain string, E'a\';' would end at the second quote and
    // expose its semicolon.
    if (split_is_escape_string_start(text, pos, options.escape_strings)) {
      pos = split_skip_single_quoted(text, pos, true);
    } else if (c == '\'') {
      pos = split_skip_single_quoted(text, pos, options.backslash_escapes);
    } else if (c == '"' && options.double_quoted_strings) {
      pos = split_skip_double_quoted(text, pos, options.backslash_escapes);
    } else if (c == options.identifier_quote) {
      // The identifier skipper starts past the opening quote, while the string skippers above
      // start on it.
      pos = split_skip_quoted_identifier(text, pos + 1, options.identifier_quote);
    } else if (c == '`' && options.backtick_identifiers) {
      pos = split_skip_quoted_identifier(text, pos + 1, '`');
    } else if (c == '[' && options.bracket_identifiers) {
      pos = split_skip_quoted_identifier(text, pos + 1, ']');
    } else if (const auto tag = options.dollar_quoting ? split_dollar_quote_tag(text, pos) : std::nullopt) {
      pos = split_skip_dollar_quoted(text, pos + tag->size(), *tag);
    } else {
      ++pos;
    }
  }
  return last;
}

std::string_view paged_body(std::string_view statement, SqlDialect dialect) {
  std::string_view body = trim(statement);
  const std::size_t semicolon = trailing_semicolon(body, script_lex_options(sql_style_of(dialect)));
  // Cutting at the semicolon also drops comments after it, and the second trim removes blanks
  // before it: "SELECT 1 ; -- x" becomes "SELECT 1".
  if (semicolon != std::string_view::npos) body = trim(body.substr(0, semicolon));
  return body;
}

// The highest "$n" the statement names outside strings and comments; 0 when it names none or
// cannot be read (the server then reports what is wrong with it).
std::size_t highest_numbered_placeholder(std::string_view statement, SqlDialect dialect) {
  const auto tokens = lex_sql(statement, sql_lex_options(dialect));
  if (!tokens) return 0;
  std::size_t highest = 0;
  // Written as i + 1 < size because size - 1 would wrap around for an empty token list.
  for (std::size_t i = 0; i + 1 < tokens->size(); ++i) {
    const SqlToken& sign = (*tokens)[i];
    const SqlToken& number = (*tokens)[i + 1];
    // The number must touch the sign, so "$ 1" is no placeholder.
    if (sign.kind != SqlTokenKind::Punct || statement[sign.begin] != '$' ||
        number.kind != SqlTokenKind::Number || number.begin != sign.begin + 1) {
      continue;
    }
    std::size_t value = 0;
    const char* first = statement.data() + number.begin;
    const char* last = statement.data() + number.end;
    const auto read = std::from_chars(first, last, value);
    // Skips a number that is not a plain integer or does not fit size_t.
    if (read.ec != std::errc() || read.ptr != last) continue;
    highest = std::max(highest, value);
  }
  return highest;
}

}  // namespace

std::string wrap_paged_query(std::string_view statement, std::uint64_t limit, std::uint64_t offset,
                             SqlDialect dialect) {
  // MySQL and MariaDB drop the ORDER BY of a derived table that has no LIMIT of its own, so the
  // page would come from unordered rows; the largest LIMIT keeps the order and every row.
  const char* keep_order = dialect == SqlDialect::MySql ? "\nLIMIT 18446744073709551615" : "";
  // The line break before the closing parenthesis ends a "-- x" comment on the statement's last
  // line, which would otherwise swallow the rest of the wrapper.
  return fmt::format("SELECT * FROM (\n{}{}\n) AS __qm_page LIMIT {} OFFSET {}",
                     paged_body(statement, dialect), keep_order, limit, offset);
}

std::optional<PagedQueryParts> unwrap_paged_query(std::string_view text, SqlDialect dialect) {
  constexpr std::string_view kHead = "SELECT * FROM (\n";
  constexpr std::string_view kTail = "\n) AS __qm_page LIMIT ";
  constexpr std::string_view kKeepOrder = "\nLIMIT 18446744073709551615";
  if (text.substr(0, kHead.size()) != kHead) return std::nullopt;
  // Searched from the end because the statement may itself hold a wrapped query; the last match
  // belongs to the outermost wrapper.
  const std::size_t tail = text.rfind(kTail);
  // The head ends and the tail begins with a line break, so in "(\n) AS" they could share one. The
  // tail would then start at 15, before the head's 16 bytes end, and the length below would wrap
  // around.
  if (tail == std::string_view::npos || tail < kHead.size()) return std::nullopt;
  std::string_view body = text.substr(kHead.size(), tail - kHead.size());
  if (dialect == SqlDialect::MySql) {
    if (body.size() < kKeepOrder.size() || body.substr(body.size() - kKeepOrder.size()) != kKeepOrder) {
      return std::nullopt;
    }
    body.remove_suffix(kKeepOrder.size());
  }
  PagedQueryParts parts;
  std::string_view window = text.substr(tail + kTail.size());
  // Reads digits at the front of window and moves past them: "50 OFFSET 100" gives 50 and leaves "
  // OFFSET 100". A sign, a blank or a value over 64 bits fails.
  const auto number = [&](std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(window.data(), window.data() + window.size(), out);
    if (ec != std::errc()) return false;
    window.remove_prefix(static_cast<std::size_t>(end - window.data()));
    return true;
  };
  constexpr std::string_view kOffset = " OFFSET ";
  if (!number(parts.limit) || window.substr(0, kOffset.size()) != kOffset) return std::nullopt;
  window.remove_prefix(kOffset.size());
  // Text left after the offset, even a semicolon, means the wrapper was not the whole text.
  if (!number(parts.offset) || !window.empty()) return std::nullopt;
  parts.statement = std::string(body);
  return parts;
}

std::string wrap_paged_query_bound(std::string_view statement, std::uint64_t limit, std::uint64_t offset,
                                   SqlDialect dialect, ParamList& params) {
  // The window's numbers follow the user's parameters; a placeholder past them would take the
  // window's limit or offset as its value, so such a text is refused as the server refuses it.
  const std::size_t named = highest_numbered_placeholder(statement, dialect);
  // Checked before anything is appended, so a refused statement leaves params as it was.
  if (named > params.size()) {
    throw query_execution_error(fmt::format(
        "bind message supplies {} parameters, but prepared statement requires {}", params.size(), named));
  }
  // Taken before the appends below: with two user parameters the limit becomes $3 and the offset
  // $4.
  const std::size_t first = params.size() + 1;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The parameters are signed 64-bit, so a larger unsigned value is capped rather than turned
  // negative.
  params.push_back(TypedParam{static_cast<std::int64_t>(std::min(limit, kMax))});
  params.push_back(TypedParam{static_cast<std::int64_t>(std::min(offset, kMax))});
  return fmt::format("SELECT * FROM (\n{}\n) AS __qm_page LIMIT ${} OFFSET ${}",
                     paged_body(statement, dialect), first, first + 1);
}

std::string strip_trailing_semicolon(std::string_view statement, SqlDialect dialect) {
  const std::size_t semicolon = trailing_semicolon(statement, script_lex_options(sql_style_of(dialect)));
  if (semicolon == std::string_view::npos) return std::string(statement);
  // What follows must be closed comments and white space only (an open comment would swallow
  // whatever the caller appends).
  const auto rest = lex_sql(statement.substr(semicolon + 1), sql_lex_options(dialect));
  if (!rest || !rest->empty()) return std::string(statement);
  std::string out(statement);
  // Only the semicolon goes, so "SELECT 1; -- x" becomes "SELECT 1 -- x"; paged_body drops the
  // comment as well.
  out.erase(semicolon, 1);
  return out;
}

std::string strip_explain_keyword(std::string_view statement) {
  const std::string_view text = trim(statement);
  constexpr std::string_view kKeyword = "explain";
  if (text.size() < kKeyword.size()) return std::string(text);
  for (std::size_t i = 0; i < kKeyword.size(); ++i) {
    // The cast matters because tolower is undefined for negative values, which bytes above 127 can
    // be as plain char.
    if (std::tolower(static_cast<unsigned char>(text[i])) != kKeyword[i]) return std::string(text);
  }
  // A longer word such as "explained" is not the keyword. Only the keyword itself is cut: "EXPLAIN
  // ANALYZE SELECT 1" becomes "ANALYZE SELECT 1".
  if (text.size() > kKeyword.size() && is_word_byte(text[kKeyword.size()])) {
    return std::string(text);
  }
  return std::string(trim(text.substr(kKeyword.size())));
}

}  // namespace quillmere
