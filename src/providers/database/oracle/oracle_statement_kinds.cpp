/*
 * Classifies a statement by its first one or two keywords, using the tokens of the Oracle lexer
 * instead of the raw text. Both questions answer true when the text cannot be lexed, so the caller
 * takes the more careful path.
 */
#include "providers/database/oracle/oracle_statement_kinds.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "support/sql/sql_lexer.h"

namespace quillmere {
namespace {

// The statement's first two words; none when the text cannot be read.
struct Leading {
  // A view, not a copy: the tokens are compared against it, so the caller's text must outlive this
  // object.
  std::string_view text;
  std::vector<SqlToken> tokens;

  // An index past the last token gives false, so an empty or one-word text needs no check of its
  // own.
  bool word(std::size_t i, std::string_view upper) const {
    return i < tokens.size() && tokens[i].kind == SqlTokenKind::Word &&
           token_is_keyword(text, tokens[i], upper);
  }
};

std::optional<Leading> leading(std::string_view sql) {
  std::optional<std::vector<SqlToken>> lexed = lex_sql(sql, sql_lex_options(SqlDialect::Oracle));
  if (!lexed) return std::nullopt;
  return Leading{sql, std::move(*lexed)};
}

}  // namespace

bool oracle_commits_implicitly(std::string_view sql) {
  const std::optional<Leading> statement = leading(sql);
  if (!statement) return true;
  static constexpr std::string_view kDefinitions[] = {
      "CREATE",  "DROP",  "TRUNCATE", "RENAME",    "COMMENT", "GRANT",     "REVOKE",
      "ANALYZE", "AUDIT", "NOAUDIT",  "FLASHBACK", "PURGE",   "ASSOCIATE", "DISASSOCIATE"};
  if (std::any_of(std::begin(kDefinitions), std::end(kDefinitions),
                  [&](std::string_view word) { return statement->word(0, word); }))
    return true;
  // ALTER TABLE gives true and ALTER SESSION false; ALTER with no second word also counts as
  // committing.
  return statement->word(0, "ALTER") && !statement->word(1, "SESSION") && !statement->word(1, "SYSTEM");
}

bool oracle_may_change_session(std::string_view sql) {
  const std::optional<Leading> statement = leading(sql);
  if (!statement) return true;
  // The second word matters for SET: SET ROLE gives true, SET TRANSACTION false.
  return (statement->word(0, "ALTER") && statement->word(1, "SESSION")) ||
         (statement->word(0, "SET") && statement->word(1, "ROLE")) || statement->word(0, "BEGIN") ||
         statement->word(0, "DECLARE") || statement->word(0, "CALL");
}

}  // namespace quillmere
