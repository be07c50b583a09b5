#include "support/sql/script_splitter.h"

#include "support/error/app_error.h"
#include "support/sql/script_lex.h"
#include "support/sql/sql_lexer.h"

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
    // Unclosed strings, identifiers and comments run to the end: no failure here.
    const RawSqlToken token = next_sql_token(script, i, o);
    switch (token.kind) {
      case SqlTokenKind::Space:
      case SqlTokenKind::Comment:
        break;
      case SqlTokenKind::Punct:
        if (script[i] == ';') {
          if (content) statements.emplace_back(script.substr(start, i - start));
          content = false;
          start = i + 1;
          break;
        }
        content = true;
        break;
      default:
        content = true;
        break;
    }
    i = token.end;
  }
  if (content) statements.emplace_back(script.substr(start));
  return statements;
}

}  // namespace quillmere
