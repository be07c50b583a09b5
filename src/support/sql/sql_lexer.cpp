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

}  // namespace

RawSqlToken next_sql_token(std::string_view text, std::size_t i, const ScriptLexOptions& o) {
  const std::size_t n = text.size();
  const auto construct = [](SqlTokenKind kind, ScanEnd scan) {
    return RawSqlToken{kind, scan.end, scan.closed};
  };
  const char c = text[i];
  if (is_script_whitespace(c)) return {SqlTokenKind::Space, i + 1, true};
  if (std::size_t space = unicode_whitespace_length(text, i))
    return {SqlTokenKind::OtherSpace, i + space, true};
  if (split_line_comment_start(text, i, o.hash_comments, o.dash_comment_needs_space)) {
    const std::size_t lf = text.find('\n', i);
    return {SqlTokenKind::Comment, lf == std::string_view::npos ? n : lf, true};
  }
  if (split_block_comment_start(text, i)) {
    return construct(SqlTokenKind::Comment, scan_block_comment(text, i, o.nested_block_comments));
  }
  if (c == '\'' || split_is_escape_string_start(text, i, o.escape_strings)) {
    return construct(SqlTokenKind::String, scan_single_quoted(text, i, o.backslash_escapes));
  }
  if (c == '"' && o.double_quoted_strings) {
    return construct(SqlTokenKind::String, scan_double_quoted(text, i, true));
  }
  if (c == o.identifier_quote || (c == '`' && o.backtick_identifiers) ||
      (c == '[' && o.bracket_identifiers)) {
    const char close = c == '[' ? ']' : c;
    return construct(SqlTokenKind::QuotedIdentifier, scan_quoted_identifier(text, i, close));
  }
  if (c == '$' && o.dollar_quoting && (i == 0 || !is_word_byte(text[i - 1]))) {
    if (const auto tag = split_dollar_quote_tag(text, i)) {
      return construct(SqlTokenKind::String, scan_dollar_quoted(text, i + tag->size(), *tag));
    }
  }
  // Words and numbers end where white space or an E'...' string (after a non-ASCII byte or a
  // dot) begins.
  const auto run = [&](SqlTokenKind kind, auto belongs) {
    std::size_t end = i + 1;
    while (end < n && belongs(text[end]) && unicode_whitespace_length(text, end) == 0 &&
           !split_is_escape_string_start(text, end, o.escape_strings))
      ++end;
    return RawSqlToken{kind, end, true};
  };
  if (starts_word(static_cast<unsigned char>(c))) {
    return run(SqlTokenKind::Word,
               [](char b) { return is_word_byte(b) || static_cast<unsigned char>(b) >= 0x80; });
  }
  if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(text[i + 1]))) {
    return run(SqlTokenKind::Number, [](char b) { return is_word_byte(b) || b == '.'; });
  }
  return {SqlTokenKind::Punct, i + 1, true};
}

std::optional<std::vector<SqlToken>> lex_sql(std::string_view text, const ScriptLexOptions& options) {
  std::vector<SqlToken> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const RawSqlToken t = next_sql_token(text, i, options);
    if (!t.closed) return std::nullopt;
    if (t.kind != SqlTokenKind::Space && t.kind != SqlTokenKind::OtherSpace &&
        t.kind != SqlTokenKind::Comment)
      tokens.push_back({t.kind, i, t.end});
    i = t.end;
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
