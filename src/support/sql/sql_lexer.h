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

// The one token that starts at pos (< text.size()). Tokens never swallow a byte at which the
// rules would start a construct of their own, so reading token by token sees the same strings,
// comments and semicolons as reading byte by byte.
RawSqlToken next_sql_token(std::string_view text, std::size_t pos, const ScriptLexOptions& options);

// The lexical rules of a statement dialect: those of its script style, with what the dialect
// adds to them (SQLite reads [x] and `x` as identifiers, SQL Server nests block comments).
// ClickHouse, Oracle and the no-SQL code read with the generic rules: double quotes and
// backticks around identifiers.
ScriptLexOptions sql_lex_options(SqlDialect dialect);

// Reads the whole text into tokens, dropping white space (Unicode white space included) and
// comments. Nothing when the text ends inside a string, quoted identifier, dollar body or block
// comment. Linear in the text.
std::optional<std::vector<SqlToken>> lex_sql(std::string_view text, const ScriptLexOptions& options);

// Whether the token is a word equal to `upper` (an upper-case ASCII keyword) in any ASCII case.
bool token_is_keyword(std::string_view text, const SqlToken& token, std::string_view upper);

// The identifier a word or quoted identifier stands for: a word as written, a quoted one without
// its quotes and with doubled closing quotes made single.
std::string identifier_value(std::string_view text, const SqlToken& token);

}  // namespace quillmere
