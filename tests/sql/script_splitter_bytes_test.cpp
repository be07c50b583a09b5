// The splitter reads token by token through the shared lexer; the import's contract is the
// byte-by-byte reading below. Random texts over the bytes that open or close constructs must
// split the same both ways.

#include <gtest/gtest.h>

#include <random>

#include "support/error/app_error.h"
#include "support/sql/script_lex.h"
#include "support/sql/script_splitter.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

// Reads the script one byte at a time, with i as the cursor and start as the first byte of the
// current statement. Statements come back as raw slices, with leading blanks and comments kept and
// the semicolon left out. The branches below are tried in order, so a construct that begins like
// another must be tested first.
std::vector<std::string> split_bytewise(std::string_view script, SqlStyle style) {
  const ScriptLexOptions o = script_lex_options(style);
  const std::size_t n = script.size();
  std::vector<std::string> out;
  std::size_t i = 0, start = 0;
  bool content = false;
  std::size_t executable = 0;  // open executable comments
  // A word or number being read: its bytes open nothing (xE'a', x$a$).
  enum class Run { None, Word, Number } run = Run::None;
  // Outside Postgres a byte of 0x80 or more continues a word unless a Unicode space starts there,
  // so a no-break space ends the word. Postgres goes by its own identifier bytes alone.
  const auto continues_word = [&](std::size_t k) {
    if (o.postgres_identifiers) return is_postgres_identifier_byte(script[k]);
    return (is_word_byte(script[k]) || static_cast<unsigned char>(script[k]) >= 0x80) &&
           unicode_whitespace_length(script, k) == 0;
  };
  while (i < n) {
    // Refusals apply only where a statement starts. The check repeats at each position until
    // content appears, which is how leading blanks and comments get passed over.
    if (!content) {
      for (std::string_view construct : o.refused_constructs) {
        if (split_match_keywords(script, i, construct, o))
          throw AppError(AppErrorKind::IMPORT_003, std::string(construct));
      }
    }
    const char c = script[i];
    // Must come before the construct tests. In xE'a' the E is consumed as part of the word, so the
    // quote then opens a plain string and not an escape string.
    if ((run == Run::Word && continues_word(i)) || (run == Run::Number && (is_word_byte(c) || c == '.'))) {
      ++i;
      continue;
    }
    run = Run::None;
    const std::size_t space = unicode_whitespace_length(script, i);
    // A multi-byte space is stepped over whole and counts as content, unlike ASCII whitespace.
    // Postgres skips this branch and reads those bytes as the start of a word.
    if (space > 1 && !o.postgres_identifiers) {
      i += space;
      content = true;
    } else if (const auto marker =
                   split_line_comment_start(script, i, o.hash_comments, o.dash_comment_needs_space)) {
      i = line_comment_end(script, *marker, o);
    } else if (const std::size_t opener = o.executable_comments ? executable_comment_opener(script, i) : 0) {
      ++executable;
      i += opener;
    } else if (executable > 0 && c == '*' && i + 1 < n && script[i + 1] == '/') {
      --executable;
      i += 2;
    } else if (split_block_comment_start(script, i)) {
      i = split_skip_block_comment(script, i, o.nested_block_comments);
    } else if (c == '\'' || split_is_escape_string_start(script, i, o.escape_strings)) {
      i = split_skip_single_quoted(script, i, o.backslash_escapes);
      content = true;
    } else if (c == '"' && o.double_quoted_strings) {
      i = split_skip_double_quoted(script, i, true);
      content = true;
    } else if (c == o.identifier_quote || (c == '`' && o.backtick_identifiers)) {
      i = split_skip_quoted_identifier(script, i, c);
      content = true;
    } else if (c == '[' && o.bracket_identifiers) {
      i = split_skip_quoted_identifier(script, i, ']');
      content = true;
    } else if (c == '$' && o.dollar_quoting) {
      const auto tag = split_dollar_quote_tag(script, i);
      // The search starts after the opening tag so that the tag cannot match itself as the closing
      // one. A $ that opens no tag, as in $1, is one ordinary byte.
      i = tag ? split_skip_dollar_quoted(script, i + tag->size(), *tag) : i + 1;
      content = true;
    } else if (c == ';') {
      if (content) out.emplace_back(script.substr(start, i - start));
      content = false;
      start = ++i;
    } else {
      const auto u = static_cast<unsigned char>(c);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80) {
        run = Run::Word;
      } else if ((c >= '0' && c <= '9') ||
                 (c == '.' && i + 1 < n && script[i + 1] >= '0' && script[i + 1] <= '9')) {
        run = Run::Number;
      }
      content = content || !is_script_whitespace(c);
      ++i;
    }
  }
  // The last statement needs no semicolon. An unclosed quote or comment has already moved i to the
  // end, so its text is kept here as well.
  if (content) out.emplace_back(script.substr(start));
  return out;
}

// Turns a refusal into nullopt, so two readings agree when both refuse. Which construct each one
// named is not compared.
std::optional<std::vector<std::string>> split_or_refuse(std::string_view script, SqlStyle style,
                                                        std::vector<std::string> (*split)(std::string_view,
                                                                                          SqlStyle)) {
  try {
    return split(script, style);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// The pieces hold no parentheses and cannot spell BEGIN ATOMIC. In Postgres split_sql_script keeps
// semicolons inside both, which split_bytewise does not model, so adding such pieces would make
// the two readings differ.
TEST(ScriptSplitterBytes, TokenReadingMatchesByteReading) {
  // Pieces that open, close or glue to constructs in some style.
  const std::string_view pieces[] = {
      "'",   "\"",       "`",        "[",  "]",  "$",          "$$",           "$a$",  ";",
      "-",   "--",       "#",        "/",  "*",  "/*",         "*/",           "E",    "e",
      "x",   "1",        ".",        "\\", "\n", " ",          "\v",           "\t",   "E'",
      "\\'", "\xc2\xa0", "\xc3\xa9", "go", "GO", "DELIMITER",  "create",       "temp", "trigger",
      "_",   "\r",       "!",        "M",  "5",  "$\xc3\xa9$", "\xe2\x80\x83", "U&'",
  };
  // A fixed seed repeats the same scripts on each run with a given standard library. The
  // distributions may map the numbers differently in another library.
  std::mt19937 rng(20240607);
  // Both bounds are inclusive, hence the minus one.
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (SqlStyle style :
       {SqlStyle::MySql, SqlStyle::Postgres, SqlStyle::Sqlite, SqlStyle::SqlServer, SqlStyle::Other}) {
    for (int round = 0; round < 20000; ++round) {
      std::string script;
      for (int k = length(rng); k > 0; --k) {
        script += pieces[piece(rng)];
        // A space follows about one piece in three, so the scripts mix glued pieces such as xE'
        // with separated ones.
        if (rng() % 3 == 0) script += ' ';
      }
      // ASSERT stops at the first mismatch, since one differing script is enough to work from.
      ASSERT_EQ(split_or_refuse(script, style, split_sql_script),
                split_or_refuse(script, style, split_bytewise))
          << "style " << static_cast<int>(style) << ": " << script;
    }
  }
}

}  // namespace
}  // namespace quillmere
