#include "support/sql/script_splitter.h"

#include "support/error/app_error.h"
#include "support/sql/script_lex.h"

namespace quillmere {

std::vector<std::string> split_sql_script(std::string_view script, SqlStyle style) {
  const ScriptLexOptions o = script_lex_options(style);
  const std::size_t n = script.size();
  std::vector<std::string> statements;
  std::size_t i = 0;
  std::size_t start = 0;
  bool content = false;
  while (i < n) {
    if (!content) {
      for (std::string_view construct : o.refused_constructs) {
        if (split_match_keywords(script, i, construct, o)) {
          throw AppError(AppErrorKind::IMPORT_003,
                         "unsupported script construct '" + std::string(construct) +
                             "' - split the file into single statements and re-import");
        }
      }
    }
    const char c = script[i];
    if (split_line_comment_start(script, i, o.hash_comments, o.dash_comment_needs_space)) {
      const std::size_t lf = script.find('\n', i);
      i = lf == std::string_view::npos ? n : lf;
    } else if (split_block_comment_start(script, i)) {
      i = split_skip_block_comment(script, i, o.nested_block_comments);
    } else if (c == '\'' || split_is_escape_string_start(script, i, o.escape_strings)) {
      i = split_skip_single_quoted(script, i, o.backslash_escapes);
      content = true;
    } else if (c == '"' && o.double_quoted_strings) {
      i = split_skip_double_quoted(script, i, true);
      content = true;
    } else if (c == o.identifier_quote) {
      i = split_skip_quoted_identifier(script, i, o.identifier_quote);
      content = true;
    } else if (c == '[' && o.bracket_identifiers) {
      i = split_skip_quoted_identifier(script, i, ']');
      content = true;
    } else if (c == '$' && o.dollar_quoting) {
      const auto tag = (i == 0 || !is_word_byte(script[i - 1])) ? split_dollar_quote_tag(script, i)
                                                                 : std::nullopt;
      i = tag ? split_skip_dollar_quoted(script, i + tag->size(), *tag) : i + 1;
      content = true;
    } else if (c == ';') {
      if (content) statements.emplace_back(script.substr(start, i - start));
      content = false;
      start = i + 1;
      ++i;
    } else if (is_script_whitespace(c)) {
      ++i;
    } else {
      content = true;
      ++i;
    }
  }
  if (content) statements.emplace_back(script.substr(start));
  return statements;
}

}  // namespace quillmere
