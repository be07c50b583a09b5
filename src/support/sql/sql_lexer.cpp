#include "support/sql/sql_lexer.h"

#include <string>

#include "support/sql/unicode_whitespace.h"

namespace quillmere {

ScriptLexOptions sql_lex_options(SqlDialect dialect) {
  ScriptLexOptions o;
  switch (dialect) {
    case SqlDialect::Postgres:
      o = script_lex_options(SqlStyle::Postgres);
      break;
    case SqlDialect::MySql:
      o = script_lex_options(SqlStyle::MySql);
      break;
    case SqlDialect::Sqlite:
      o = script_lex_options(SqlStyle::Sqlite);
      o.bracket_identifiers = true;
      o.backtick_identifiers = true;
      break;
    case SqlDialect::SqlServer:
      o = script_lex_options(SqlStyle::SqlServer);
      o.nested_block_comments = true;
      break;
    default:
      o = script_lex_options(SqlStyle::Other);
      o.backtick_identifiers = true;
      break;
  }
  o.refused_constructs.clear();
  return o;
}

namespace {

bool starts_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the last construct of a text can run to its end; whether it was closed there shows by
// scanning it once more with one byte appended: a closed construct still ends at the old end.
template <typename Skip>
bool closed_at_end(std::string_view text, std::size_t pos, Skip skip) {
  std::string padded;
  padded.reserve(text.size() - pos + 1);
  padded.append(text.substr(pos));
  padded.push_back(' ');
  return skip(std::string_view(padded)) <= padded.size() - 1;
}

}  // namespace

std::optional<std::vector<SqlToken>> lex_sql(std::string_view text,
                                             const ScriptLexOptions& o) {
  std::vector<SqlToken> tokens;
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Scans the construct at i with `skip` (given a text and the construct's start), moves past
  // it and reports whether it was closed.
  auto scan = [&](auto skip) {
    const std::size_t start = i;
    i = skip(text, start);
    return i < n || closed_at_end(text, start, [&](std::string_view t) { return skip(t, 0); });
  };
  auto token = [&](SqlTokenKind kind, auto skip) {
    const std::size_t start = i;
    if (!scan(skip)) return false;
    tokens.push_back({kind, start, i});
    return true;
  };
  while (i < n) {
    const char c = text[i];
    const auto uc = static_cast<unsigned char>(c);
    if (std::size_t space = unicode_whitespace_length(text, i)) {
      i += space;
    } else if (split_line_comment_start(text, i, o.hash_comments, o.dash_comment_needs_space)) {
      const std::size_t lf = text.find('\n', i);
      i = lf == std::string_view::npos ? n : lf;
    } else if (split_block_comment_start(text, i)) {
      if (!scan([&](std::string_view t, std::size_t p) {
            return split_skip_block_comment(t, p, o.nested_block_comments);
          }))
        return std::nullopt;
    } else if (c == '\'' || split_is_escape_string_start(text, i, o.escape_strings)) {
      if (!token(SqlTokenKind::String, [&](std::string_view t, std::size_t p) {
            return split_skip_single_quoted(t, p, o.backslash_escapes);
          }))
        return std::nullopt;
    } else if (c == '"' && o.double_quoted_strings) {
      if (!token(SqlTokenKind::String, [](std::string_view t, std::size_t p) {
            return split_skip_double_quoted(t, p, true);
          }))
        return std::nullopt;
    } else if (c == o.identifier_quote || (c == '`' && o.backtick_identifiers) ||
               (c == '[' && o.bracket_identifiers)) {
      const char close = c == '[' ? ']' : c;
      if (!token(SqlTokenKind::QuotedIdentifier, [close](std::string_view t, std::size_t p) {
            return split_skip_quoted_identifier(t, p, close);
          }))
        return std::nullopt;
    } else if (c == '$' && o.dollar_quoting && (i == 0 || !is_word_byte(text[i - 1])) &&
               split_dollar_quote_tag(text, i)) {
      const std::string opener(*split_dollar_quote_tag(text, i));
      if (!token(SqlTokenKind::String, [&opener](std::string_view t, std::size_t p) {
            return split_skip_dollar_quoted(t, p + opener.size(), opener);
          }))
        return std::nullopt;
    } else if (starts_word(uc)) {
      const std::size_t start = i;
      ++i;
      while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80 ? unicode_whitespace_length(text, i) != 0 : !is_word_byte(text[i])) break;
        ++i;
      }
      tokens.push_back({SqlTokenKind::Word, start, i});
    } else if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(text[i + 1]))) {
      const std::size_t start = i;
      while (i < n && (is_word_byte(text[i]) || text[i] == '.')) ++i;
      tokens.push_back({SqlTokenKind::Number, start, i});
    } else {
      tokens.push_back({SqlTokenKind::Punct, i, i + 1});
      ++i;
    }
  }
  return tokens;
}

bool token_is_keyword(std::string_view text, const SqlToken& token, std::string_view upper) {
  if (token.kind != SqlTokenKind::Word || token.end - token.begin != upper.size()) return false;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    char c = text[token.begin + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[k]) return false;
  }
  return true;
}

std::string identifier_value(std::string_view text, const SqlToken& token) {
  const std::string_view raw = text.substr(token.begin, token.end - token.begin);
  if (token.kind != SqlTokenKind::QuotedIdentifier || raw.size() < 2) return std::string(raw);
  const char close = raw.front() == '[' ? ']' : raw.front();
  std::string value;
  const std::string_view body = raw.substr(1, raw.size() - 2);
  for (std::size_t k = 0; k < body.size(); ++k) {
    value.push_back(body[k]);
    if (body[k] == close && k + 1 < body.size() && body[k + 1] == close) ++k;
  }
  return value;
}

}  // namespace quillmere
