/*
 * Cuts SQL text into byte-range tokens under a dialect's lexical options. SqlLexer::next() has
 * read() find the token at the current position and then moves to its end; lex_sql() runs that
 * loop, drops white space and comments, and gives up on an unclosed construct. The order of the
 * tests in read() is part of the rules, since comments and quoted forms must be recognised before
 * words and single punctuation bytes. The token helpers work on the same text, as tokens hold only
 * offsets.
 */
#include "support/sql/sql_lexer.h"

#include <algorithm>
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
  // Bytes from 0x80 up count, so a UTF-8 letter starts a word without being decoded.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

RawSqlToken SqlLexer::next() {
  const RawSqlToken token = read(pos_);
  pos_ = token.end;
  return token;
}

RawSqlToken SqlLexer::read(std::size_t i) {
  const std::string_view text = text_;
  const ScriptLexOptions& o = options_;
  const std::size_t n = text.size();
  const auto construct = [](SqlTokenKind kind, ScanEnd scan) {
    return RawSqlToken{kind, scan.end, scan.closed};
  };
  const char c = text[i];
  if (is_script_whitespace(c)) return {SqlTokenKind::Space, i + 1, true};
  // PostgreSQL reads multi-byte white space as identifier bytes; vertical tab separates.
  if (std::size_t space = unicode_whitespace_length(text, i);
      space == 1 || (space > 1 && !o.postgres_identifiers))
    return {SqlTokenKind::OtherSpace, i + space, true};
  if (const auto marker = split_line_comment_start(text, i, o.hash_comments, o.dash_comment_needs_space)) {
    return {SqlTokenKind::Comment, line_comment_end(text, *marker, o), true};
  }
  if (o.executable_comments) {
    if (std::size_t opener = executable_comment_opener(text, i)) {
      ++executable_depth_;
      return {SqlTokenKind::Comment, i + opener, true};
    }
    if (executable_depth_ > 0 && c == '*' && i + 1 < n && text[i + 1] == '/') {
      --executable_depth_;
      return {SqlTokenKind::Comment, i + 2, true};
    }
  }
  if (split_block_comment_start(text, i)) {
    return construct(SqlTokenKind::Comment, scan_block_comment(text, i, o.nested_block_comments));
  }
  // Tested before words, or the E of E'a' would be read as a word of its own.
  if (c == '\'' || split_is_escape_string_start(text, i, o.escape_strings)) {
    return construct(SqlTokenKind::String, scan_single_quoted(text, i, o.backslash_escapes));
  }
  if (c == '"' && o.double_quoted_strings) {
    return construct(SqlTokenKind::String, scan_double_quoted(text, i, true));
  }
  if (c == o.identifier_quote || (c == '`' && o.backtick_identifiers) ||
      (c == '[' && o.bracket_identifiers)) {
    // Only the square bracket closes with a different byte than it opens with.
    const char close = c == '[' ? ']' : c;
    return construct(SqlTokenKind::QuotedIdentifier, scan_quoted_identifier(text, i, close));
  }
  // A "$" glued to an identifier is part of it (the word below took it), so one at a token start
  // opens a body whenever a tag follows, also right after a number ($1$a$ and 1$a$ open $a$).
  if (c == '$' && o.dollar_quoting) {
    if (const auto tag = split_dollar_quote_tag(text, i)) {
      return construct(SqlTokenKind::String, scan_dollar_quoted(text, i + tag->size(), *tag));
    }
  }
  // Words and numbers end where white space begins; a string prefix inside a word (xE'a') opens
  // nothing, as the server reads it.
  const auto run = [&](SqlTokenKind kind, auto belongs) {
    // The first byte is taken without asking `belongs`, which is how the number .5 can start at
    // its dot.
    std::size_t end = i + 1;
    while (end < n && belongs(text[end]) &&
           (o.postgres_identifiers || unicode_whitespace_length(text, end) == 0))
      ++end;
    return RawSqlToken{kind, end, true};
  };
  if (starts_word(static_cast<unsigned char>(c))) {
    if (o.postgres_identifiers) return run(SqlTokenKind::Word, is_postgres_identifier_byte);
    return run(SqlTokenKind::Word,
               [](char b) { return is_word_byte(b) || static_cast<unsigned char>(b) >= 0x80; });
  }
  if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(text[i + 1]))) {
    // Letters and dots belong to the run, so 1e5 and 1.2.3 are one token each, while 1e-5 splits
    // into 1e, - and 5.
    return run(SqlTokenKind::Number, [](char b) { return is_word_byte(b) || b == '.'; });
  }
  return {SqlTokenKind::Punct, i + 1, true};
}

std::optional<std::vector<SqlToken>> lex_sql(std::string_view text, const ScriptLexOptions& options,
                                             std::size_t begin, std::size_t end) {
  std::vector<SqlToken> tokens;
  // Only the tail is cut off, so offsets stay valid for the whole text. A string that runs across
  // `end` therefore counts as unclosed.
  SqlLexer lexer(text.substr(0, std::min(end, text.size())), options, begin);
  while (!lexer.at_end()) {
    const std::size_t at = lexer.position();
    const RawSqlToken t = lexer.next();
    if (!t.closed) return std::nullopt;
    if (t.kind != SqlTokenKind::Space && t.kind != SqlTokenKind::OtherSpace &&
        t.kind != SqlTokenKind::Comment)
      tokens.push_back({t.kind, at, t.end});
  }
  // The opener and closer are separate tokens that each count as closed, so a missing closer shows
  // only in the depth left at the end.
  if (lexer.inside_executable_comment()) return std::nullopt;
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
    // A doubled closer stands for one character: [a]]b] gives a]b. An opening bracket inside is
    // kept as it is.
    if (body[k] == close && k + 1 < body.size() && body[k + 1] == close) ++k;
  }
  return value;
}

}  // namespace quillmere
