/*
 * Decides from the leading keywords whether a MySQL text holds a statement that commits
 * implicitly. The text is lexed once and cut at each semicolon, and each slice of tokens is judged
 * by Statement until one commits. No grammar is parsed, so only the words tested here matter.
 */
#include "support/sql/implicit_commit.h"

#include <algorithm>
#include <span>

#include "support/sql/sql_lexer.h"

namespace quillmere {
namespace {

class Statement {
 public:
  Statement(std::string_view text, std::span<const SqlToken> tokens) : text_(text), t_(tokens) {}

  bool commits() const {
    // Empty slices, as between two semicolons, commit nothing.
    if (t_.empty() || t_[0].kind != SqlTokenKind::Word) return false;
    static constexpr std::string_view kAlways[] = {
        "ALTER",  "RENAME", "TRUNCATE", "GRANT",   "REVOKE",    "LOCK", "UNLOCK", "OPTIMIZE",
        "REPAIR", "FLUSH",  "RESET",    "INSTALL", "UNINSTALL", "XA",   "CHANGE", "CACHE"};
    if (std::any_of(std::begin(kAlways), std::end(kAlways),
                    [&](std::string_view word) { return kw(0, word); })) {
      return true;
    }
    if (kw(0, "CREATE") || kw(0, "DROP")) return !kw(1, "TEMPORARY");
    // ANALYZE of a statement (MariaDB's measured plan) is not table maintenance.
    if (kw(0, "ANALYZE") || kw(0, "CHECK")) {
      return kw(1, "TABLE") || kw(1, "TABLES") || kw(1, "LOCAL") || kw(1, "NO_WRITE_TO_BINLOG");
    }
    if (kw(0, "LOAD")) return kw(1, "INDEX");
    if (kw(0, "START") || kw(0, "STOP")) return kw(1, "SLAVE") || kw(1, "REPLICA") || kw(1, "ALL");
    if (kw(0, "SET")) {
      // One SET can assign several variables, so AUTOCOMMIT is looked for at any position, as in
      // SET a = 1, autocommit = 1.
      return kw(1, "PASSWORD") || (kw(1, "DEFAULT") && kw(2, "ROLE")) ||
             std::any_of(t_.begin(), t_.end(),
                         [&](const SqlToken& token) { return token_is_keyword(text_, token, "AUTOCOMMIT"); });
    }
    return false;
  }

 private:
  bool kw(std::size_t i, std::string_view upper) const {
    return i < t_.size() && token_is_keyword(text_, t_[i], upper);
  }

  std::string_view text_;
  std::span<const SqlToken> t_;
};

}  // namespace

bool commits_implicitly(std::string_view text) {
  const std::optional<std::vector<SqlToken>> lexed = lex_sql(text, sql_lex_options(SqlDialect::MySql));
  // Unreadable text counts as committing, so the caller never assumes that a transaction survived
  // it.
  if (!lexed) return true;
  const std::vector<SqlToken>& t = *lexed;
  std::size_t begin = 0;
  // Runs one step past the last token to judge a statement without a closing semicolon: in SELECT
  // 1; DROP TABLE t, the slice after the semicolon is checked at i == t.size().
  for (std::size_t i = 0; i <= t.size(); ++i) {
    const bool ends = i == t.size() || (t[i].kind == SqlTokenKind::Punct && text[t[i].begin] == ';');
    if (!ends) continue;
    if (Statement(text, std::span<const SqlToken>(t).subspan(begin, i - begin)).commits()) return true;
    begin = i + 1;
  }
  return false;
}

}  // namespace quillmere
