#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "support/sql/sql_style.h"

namespace quillmere {

// The lexical rules a SQL text is read with. Positions are byte offsets into UTF-8 text; every
// rule looks at single ASCII bytes, so the bytes of a multi-byte character are ordinary content.
struct ScriptLexOptions {
  std::vector<std::string_view> refused_constructs;  // phrases that may not open a statement
  char identifier_quote = '"';
  bool backslash_escapes = false;  // inside quoted strings
  bool dollar_quoting = false;     // $$...$$ and $tag$...$tag$ bodies
  bool nested_block_comments = false;
  bool escape_strings = false;  // E'...' with backslash escapes
  bool hash_comments = false;
  bool dash_comment_needs_space = false;  // "--x" is no comment
  bool double_quoted_strings = false;     // "..." is a string, not an identifier
  bool bracket_identifiers = false;       // [...]
  // Also quotes identifiers with backticks (SQLite and the generic dialect read `x` as one).
  bool backtick_identifiers = false;
  // What the PostgreSQL server reads differently from the plain rules:
  bool line_comments_end_at_cr = false;  // "--" comments end at a carriage return too
  // "$" and every byte above 127, Unicode white space included, continue an identifier, so an
  // E'...' prefix or a "$" glued to one (a$E'x', \xc2\xa0E'x', é$a$) opens nothing.
  bool postgres_identifiers = false;
  // A ";" inside parentheses or a BEGIN ATOMIC ... END routine body does not end a statement.
  bool nested_semicolons = false;
  // MySQL and MariaDB run the contents of /*! ... */, /*!50000 ... */ and /*M! ... */: they
  // are read as statement text, not as a comment.
  bool executable_comments = false;
};

// The options of a script style: the rules the import and the MySQL provider split scripts with.
ScriptLexOptions script_lex_options(SqlStyle style);

// Tab, line feed, form feed, carriage return and space; vertical tab is content.
bool is_script_whitespace(char c);
// An ASCII letter, digit or "_".
bool is_word_byte(char c);

// Whether a line comment starts at pos; the position just after its marker when it does.
std::optional<std::size_t> split_line_comment_start(std::string_view text, std::size_t pos,
                                                    bool hash_comments, bool needs_space);
// Where the line comment whose marker ends at pos stops: at its line end (which is not part of
// it) or the end of the text.
std::size_t line_comment_end(std::string_view text, std::size_t pos, const ScriptLexOptions& options);
bool split_block_comment_start(std::string_view text, std::size_t pos);
// The length of the opener of a MySQL executable comment ("/*!", "/*M!", each with the version
// digits after it) at pos, or 0.
std::size_t executable_comment_opener(std::string_view text, std::size_t pos);
// Whether the byte continues a PostgreSQL identifier: an ASCII letter, digit, "_", "$" or any
// byte above 127.
bool is_postgres_identifier_byte(char c);

// Where a construct that starts at pos ends, and whether it was closed before the text ended.
struct ScanEnd {
  std::size_t end;
  bool closed;
};
ScanEnd scan_block_comment(std::string_view text, std::size_t pos, bool nested);
ScanEnd scan_single_quoted(std::string_view text, std::size_t pos, bool backslash);
ScanEnd scan_double_quoted(std::string_view text, std::size_t pos, bool backslash);
ScanEnd scan_quoted_identifier(std::string_view text, std::size_t pos, char close);
ScanEnd scan_dollar_quoted(std::string_view text, std::size_t pos, std::string_view opener);

// Each skip returns the position just after the construct starting at pos; an unclosed one runs
// to the end of the text.
std::size_t split_skip_block_comment(std::string_view text, std::size_t pos, bool nested);
// pos is at the quote, or at the "E" of an E'...' string (which always takes backslash escapes).
std::size_t split_skip_single_quoted(std::string_view text, std::size_t pos, bool backslash);
std::size_t split_skip_double_quoted(std::string_view text, std::size_t pos, bool backslash);
// An identifier quoted up to `close`, where two closing characters in a row stand for one.
std::size_t split_skip_quoted_identifier(std::string_view text, std::size_t pos, char close);
// pos is just after the opener; the result is just after the matching closer.
std::size_t split_skip_dollar_quoted(std::string_view text, std::size_t pos, std::string_view opener);
bool split_is_escape_string_start(std::string_view text, std::size_t pos, bool enabled);
// The dollar-quote opener ("$$" or "$tag$") starting at pos. A tag starts with a letter, "_" or
// a byte above 127 and goes on with those or digits, as the server reads it ($é$ is a tag).
std::optional<std::string_view> split_dollar_quote_tag(std::string_view text, std::size_t pos);

// The first position at or after pos that is neither whitespace nor inside a comment (an
// executable comment is content, not a comment).
std::size_t skip_whitespace_and_comments(std::string_view text, std::size_t pos,
                                         const ScriptLexOptions& options);
// Whether the words of `phrase` stand at pos, separated by whitespace or comments, letters
// compared without regard to ASCII case, and the last one not glued to a following word byte.
bool split_match_keywords(std::string_view text, std::size_t pos, std::string_view phrase,
                          const ScriptLexOptions& options);

}  // namespace quillmere
