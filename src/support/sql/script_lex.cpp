/*
 * Finds where comments, quoted forms and keyword phrases of a SQL script begin and end, without
 * building tokens. script_lex_options turns a style into the switches that the other functions
 * take, either as the whole struct or as single flags. The functions keep no state: a caller
 * passes the text and a byte position and gets back a position, a yes or no, or a ScanEnd that
 * also tells whether the closing delimiter was found. The scanners trust the caller to have
 * recognised the opening first, and an unclosed construct runs to the end of the text.
 */
#include "support/sql/script_lex.h"

namespace quillmere {

// Each case sets only what differs from the struct's defaults, which SqlStyle::Other keeps as they
// are.
ScriptLexOptions script_lex_options(SqlStyle style) {
  ScriptLexOptions o;
  switch (style) {
    case SqlStyle::MySql:
      o.identifier_quote = '`';
      o.backslash_escapes = true;
      o.hash_comments = true;
      // In MySQL 5--3 is arithmetic, so two dashes open a comment only when a space or control
      // character follows.
      o.dash_comment_needs_space = true;
      o.double_quoted_strings = true;
      o.executable_comments = true;
      o.refused_constructs = {"DELIMITER"};
      break;
    case SqlStyle::Postgres:
      o.dollar_quoting = true;
      o.nested_block_comments = true;
      o.escape_strings = true;
      o.line_comments_end_at_cr = true;
      o.postgres_identifiers = true;
      o.nested_semicolons = true;
      break;
    case SqlStyle::Sqlite:
      o.bracket_identifiers = true;
      o.backtick_identifiers = true;
      o.refused_constructs = {"CREATE TEMPORARY TRIGGER", "CREATE TEMP TRIGGER", "CREATE TRIGGER"};
      break;
    case SqlStyle::SqlServer:
      o.bracket_identifiers = true;
      o.refused_constructs = {"GO"};
      break;
    case SqlStyle::Other:
      break;
  }
  return o;
}

bool is_script_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Shared body of the quoted forms: doubled quotes stand for one, escapes skip one byte.
ScanEnd scan_quoted_body(std::string_view text, std::size_t pos, char quote, bool backslash) {
  const std::size_t n = text.size();
  while (pos < n) {
    const char c = text[pos];
    if (backslash && c == '\\') {
      // The step may pass the end when the backslash is the last byte; the loop then stops and the
      // result is n, unclosed.
      pos += 2;
    } else if (c == quote) {
      if (pos + 1 < n && text[pos + 1] == quote) {
        pos += 2;
      } else {
        return {pos + 1, true};
      }
    } else {
      ++pos;
    }
  }
  return {n, false};
}

// PostgreSQL joins string pieces that only white space holding a line end (and "--" comments)
// separates: 'a'<LF>'b' is one string. The position of the next piece's opening quote, or npos.
// Vertical tab counts as white space, as newer servers read it.
std::size_t quote_continuation(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  bool line_end = false;
  while (pos < n) {
    const char c = text[pos];
    if (c == '\n' || c == '\r') {
      line_end = true;
      ++pos;
    } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++pos;
    } else if (c == '-' && pos + 1 < n && text[pos + 1] == '-') {
      // Stops on the line end rather than after it, so the next round sees it and sets line_end.
      pos = text.find_first_of("\n\r", pos);
      if (pos == std::string_view::npos) return pos;
    } else {
      break;
    }
  }
  return line_end && pos < n && text[pos] == '\'' ? pos : std::string_view::npos;
}

}  // namespace

// Gives the position just after the marker, one byte on for "#" and two for "--". With
// needs_space, "--" at the very end of the text still counts as a comment.
std::optional<std::size_t> split_line_comment_start(std::string_view text, std::size_t pos,
                                                    bool hash_comments, bool needs_space) {
  if (pos >= text.size()) return std::nullopt;
  if (hash_comments && text[pos] == '#') return pos + 1;
  if (text[pos] == '-' && pos + 1 < text.size() && text[pos + 1] == '-') {
    if (needs_space && pos + 2 < text.size()) {
      const auto next = static_cast<unsigned char>(text[pos + 2]);
      if ((next >= 33 && next <= 126) || next > 127) return std::nullopt;
    }
    return pos + 2;
  }
  return std::nullopt;
}

// The line end itself is left unread, so callers meet it as white space.
std::size_t line_comment_end(std::string_view text, std::size_t pos, const ScriptLexOptions& options) {
  const std::size_t end = text.find_first_of(options.line_comments_end_at_cr ? "\n\r" : "\n", pos);
  return end == std::string_view::npos ? text.size() : end;
}

bool split_block_comment_start(std::string_view text, std::size_t pos) {
  return pos + 1 < text.size() && text[pos] == '/' && text[pos + 1] == '*';
}

std::size_t executable_comment_opener(std::string_view text, std::size_t pos) {
  if (!split_block_comment_start(text, pos)) return 0;
  std::size_t i = pos + 2;
  if (i < text.size() && text[i] == 'M') ++i;  // MariaDB's own form
  if (i >= text.size() || text[i] != '!') return 0;
  ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i - pos;
}

bool is_postgres_identifier_byte(char c) {
  return is_word_byte(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

ScanEnd scan_block_comment(std::string_view text, std::size_t pos, bool nested) {
  const std::size_t n = text.size();
  std::size_t depth = 1;
  pos += 2;
  while (pos + 1 < n) {
    if (text[pos] == '*' && text[pos + 1] == '/') {
      pos += 2;
      if (--depth == 0) return {pos, true};
    } else if (nested && text[pos] == '/' && text[pos + 1] == '*') {
      pos += 2;
      ++depth;
    } else {
      ++pos;
    }
  }
  return {n, false};
}

// Expects pos on the quote or on the E before it, and takes any other byte for the E form. The
// backslash flag matters only to the plain form, which also ends at its own closing quote without
// looking for a continuation.
ScanEnd scan_single_quoted(std::string_view text, std::size_t pos, bool backslash) {
  if (text[pos] == '\'') return scan_quoted_body(text, pos + 1, '\'', backslash);
  // The E form: the server goes on reading the pieces that continue it with backslash escapes.
  ScanEnd end = scan_quoted_body(text, pos + 2, '\'', true);
  while (end.closed) {
    const std::size_t next = quote_continuation(text, end.end);
    if (next == std::string_view::npos) break;
    end = scan_quoted_body(text, next + 1, '\'', true);
  }
  return end;
}

ScanEnd scan_double_quoted(std::string_view text, std::size_t pos, bool backslash) {
  return scan_quoted_body(text, pos + 1, '"', backslash);
}

// The opening byte is skipped unread, so close alone decides the form: with "]", the name [a]]b]
// is read as one.
ScanEnd scan_quoted_identifier(std::string_view text, std::size_t pos, char close) {
  return scan_quoted_body(text, pos + 1, close, false);
}

// Unlike the other scanners, this one needs pos after the opener; on the opener itself it would
// match that as the closer. With opener $a$, the body "$ab$a$" fails at "b", resumes from there
// and closes at 6.
ScanEnd scan_dollar_quoted(std::string_view text, std::size_t pos, std::string_view opener) {
  // Candidates start at a "$" and the tag holds no "$", so each comparison stops at the next
  // "$" of the text: the scan stays linear whatever the tag length.
  const std::size_t n = text.size();
  while (true) {
    pos = text.find('$', pos);
    if (pos == std::string_view::npos) return {n, false};
    std::size_t k = 1;
    while (k < opener.size() && pos + k < n && text[pos + k] == opener[k]) ++k;
    if (k == opener.size()) return {pos + k, true};
    pos += k;  // the bytes matched so far hold no "$"
  }
}

// This and the four skips below drop the closed flag, so a result equal to the text's size may
// mean either a construct that ends there or an unclosed one.
std::size_t split_skip_block_comment(std::string_view text, std::size_t pos, bool nested) {
  return scan_block_comment(text, pos, nested).end;
}

std::size_t split_skip_single_quoted(std::string_view text, std::size_t pos, bool backslash) {
  return scan_single_quoted(text, pos, backslash).end;
}

std::size_t split_skip_double_quoted(std::string_view text, std::size_t pos, bool backslash) {
  return scan_double_quoted(text, pos, backslash).end;
}

std::size_t split_skip_quoted_identifier(std::string_view text, std::size_t pos, char close) {
  return scan_quoted_identifier(text, pos, close).end;
}

std::size_t split_skip_dollar_quoted(std::string_view text, std::size_t pos, std::string_view opener) {
  return scan_dollar_quoted(text, pos, opener).end;
}

bool split_is_escape_string_start(std::string_view text, std::size_t pos, bool enabled) {
  if (!enabled || pos + 1 >= text.size()) return false;
  if (text[pos] != 'E' && text[pos] != 'e') return false;
  if (text[pos + 1] != '\'') return false;
  // An E that ends a longer word is no prefix: in type'x' the byte before it is "p", so the quote
  // opens a plain string.
  return pos == 0 || !is_word_byte(text[pos - 1]);
}

// Gives the whole opener, both "$" included, as a view into text: "$$" or "$fn$". The view lives
// only as long as the text behind it.
std::optional<std::string_view> split_dollar_quote_tag(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (pos + 1 >= n || text[pos] != '$') return std::nullopt;
  if (text[pos + 1] == '$') return text.substr(pos, 2);
  // A digit cannot start a tag, which keeps the parameter $1 from opening a string.
  if (!is_ascii_letter(text[pos + 1]) && text[pos + 1] != '_' && !high(text[pos + 1])) return std::nullopt;
  std::size_t i = pos + 2;
  while (i < n && (is_word_byte(text[i]) || high(text[i]))) ++i;
  if (i >= n || text[i] != '$') return std::nullopt;
  return text.substr(pos, i + 1 - pos);
}

// Returns pos unchanged when nothing can be skipped, which split_match_keywords relies on. An
// executable comment stops the skip where the style has them, because the server runs its content.
std::size_t skip_whitespace_and_comments(std::string_view text, std::size_t pos,
                                         const ScriptLexOptions& options) {
  const std::size_t n = text.size();
  while (pos < n) {
    if (is_script_whitespace(text[pos])) {
      ++pos;
    } else if (const auto marker = split_line_comment_start(text, pos, options.hash_comments,
                                                            options.dash_comment_needs_space)) {
      pos = line_comment_end(text, *marker, options);
    } else if (split_block_comment_start(text, pos) &&
               !(options.executable_comments && executable_comment_opener(text, pos))) {
      pos = split_skip_block_comment(text, pos, options.nested_block_comments);
    } else {
      break;
    }
  }
  return pos;
}

bool split_match_keywords(std::string_view text, std::size_t pos, std::string_view phrase,
                          const ScriptLexOptions& options) {
  bool first = true;
  std::size_t p = 0;
  while (p < phrase.size()) {
    while (p < phrase.size() && is_script_whitespace(phrase[p])) ++p;
    if (p >= phrase.size()) break;
    std::size_t e = p;
    while (e < phrase.size() && !is_script_whitespace(phrase[e])) ++e;
    const std::string_view word = phrase.substr(p, e - p);
    p = e;
    if (!first) {
      const std::size_t next = skip_whitespace_and_comments(text, pos, options);
      // Words need at least one skipped byte between them, so CREATETRIGGER does not match.
      if (next == pos) return false;
      pos = next;
    }
    first = false;
    if (text.size() - pos < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (ascii_upper(text[pos + k]) != ascii_upper(word[k])) return false;
    }
    pos += word.size();
  }
  // The phrase must end at a word boundary: GO matches "GO;" and a final "GO", but not "GOTO".
  return pos >= text.size() || !is_word_byte(text[pos]);
}

}  // namespace quillmere
