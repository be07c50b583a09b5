#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sql/script_lex.h"
#include "support/sql/sql_style.h"

namespace quillmere {

enum class SqlTokenKind : std::uint8_t {
  Word,              // keyword or bare identifier
  QuotedIdentifier,  // "x", `x` or [x] as the rules quote them
  String,            // '...', E'...', "..." where that is a string, and dollar-quoted bodies
  Number,
  Punct,       // any other single byte, ";" and parentheses included
  Space,       // one of the five script white-space bytes
  OtherSpace,  // vertical tab or other Unicode white space: content to a script split
  Comment,
};

// A token is a byte range of the text it was read from; prefixed literals (N'x', U&'x', X'0A')
// read as a word followed by a string.
struct SqlToken {
  SqlTokenKind kind;
  std::size_t begin;
  std::size_t end;
};

struct RawSqlToken {
  SqlTokenKind kind;
  std::size_t end;
  bool closed;  // false when the text ends inside the string, identifier, body or comment
};

// Reads a text token by token. Tokens never swallow a byte at which the rules would start a
// construct of their own, so reading token by token sees the same strings, comments and
// semicolons as reading byte by byte. The opener and closer of a MySQL executable comment read
// as comments and what stands between them as statement text.
class SqlLexer {
 public:
  // Reads text from `begin`; the options must outlive the lexer.
  SqlLexer(std::string_view text, const ScriptLexOptions& options, std::size_t begin = 0)
      : text_(text), options_(options), pos_(begin) {}

  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t position() const { return pos_; }
  // The token that starts at position(); call only before the end.
  RawSqlToken next();
  // Whether the text read so far leaves an executable comment open.
  bool inside_executable_comment() const { return executable_depth_ > 0; }

 private:
  RawSqlToken read(std::size_t i);

  std::string_view text_;
  const ScriptLexOptions& options_;
  std::size_t pos_;
  std::size_t executable_depth_ = 0;
};

// The lexical rules of a statement dialect: those of its script style, with what the dialect
// adds to them (SQL Server nests block comments).
// ClickHouse, Oracle and the no-SQL code read with the generic rules: double quotes and
// backticks around identifiers.
ScriptLexOptions sql_lex_options(SqlDialect dialect);

// Reads text[begin, end) into tokens, dropping white space (Unicode white space included where
// the rules separate tokens with it) and comments. Nothing when the text ends inside a string,
// quoted identifier, dollar body or comment. Positions are offsets into `text`. Linear.
std::optional<std::vector<SqlToken>> lex_sql(std::string_view text, const ScriptLexOptions& options,
                                             std::size_t begin = 0, std::size_t end = std::string_view::npos);

// Whether the token is a word equal to `upper` (an upper-case ASCII keyword) in any ASCII case.
bool token_is_keyword(std::string_view text, const SqlToken& token, std::string_view upper);

// The identifier a word or quoted identifier stands for: a word as written, a quoted one without
// its quotes and with doubled closing quotes made single.
std::string identifier_value(std::string_view text, const SqlToken& token);

}  // namespace quillmere
