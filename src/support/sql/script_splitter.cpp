#include "support/sql/script_splitter.h"

#include "support/error/app_error.h"
#include "support/sql/script_lex.h"
#include "support/sql/sql_lexer.h"
#include "support/sql/statement_scope.h"

namespace quillmere {

std::vector<std::string> split_sql_script(std::string_view script, SqlStyle style) {
  const ScriptLexOptions o = script_lex_options(style);
  std::vector<std::string> statements;
  SqlLexer lexer(script, o);
  StatementScope scope(true);
  std::size_t start = 0;
  bool content = false;
  while (!lexer.at_end()) {
    const std::size_t i = lexer.position();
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
    const RawSqlToken token = lexer.next();
    if (token.kind == SqlTokenKind::Space || token.kind == SqlTokenKind::Comment) continue;
    // Other white space (vertical tab, Unicode spaces) is statement content to a split.
    if (token.kind == SqlTokenKind::Punct && script[i] == ';' && (!o.nested_semicolons || scope.at_top())) {
      if (content) statements.emplace_back(script.substr(start, i - start));
      content = false;
      scope.reset();
      start = i + 1;
      continue;
    }
    content = true;
    if (o.nested_semicolons && token.kind != SqlTokenKind::OtherSpace) {
      scope.next(token.kind, script.substr(i, token.end - i));
    }
  }
  if (content) statements.emplace_back(script.substr(start));
  return statements;
}

}  // namespace quillmere
