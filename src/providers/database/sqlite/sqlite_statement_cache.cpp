/*
 * Holds at most one compiled INSERT between runs. A caller takes it out by its exact text and
 * hands it back through keep, so the slot is empty while the statement runs.
 */
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "providers/database/sqlite/sqlite_statement_cache_internal.h"
#include "support/sql/script_lex.h"

namespace quillmere::sqlite {
namespace {

// Looks past leading whitespace and comments and ignores case. The keyword must be followed by a
// character that cannot extend it: "Insert INTO t" passes, while "insert_log", a bare "insert" and
// an INSERT behind a WITH clause do not.
bool is_insert(std::string_view sql) {
  static const ScriptLexOptions options = script_lex_options(SqlStyle::Sqlite);
  constexpr std::string_view kInsert = "insert";
  const std::string_view word =
      sql.substr(std::min(sql.size(), skip_whitespace_and_comments(sql, 0, options)));
  if (word.size() <= kInsert.size()) return false;
  const auto next = static_cast<unsigned char>(word[kInsert.size()]);
  return std::equal(kInsert.begin(), kInsert.end(), word.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }) &&
         !std::isalnum(next) && next != '_';
}

}  // namespace

SqliteStmtPtr StatementCache::take(std::string_view sql) {
  if (!stmt_ || sql != sql_) return nullptr;
  sql_.clear();
  return std::move(stmt_);
}

void StatementCache::keep(std::string_view sql, SqliteStmtPtr stmt) {
  // A statement turned down here leaves the one already kept in place.
  if (!stmt || sqlite3_stmt_readonly(stmt.get()) != 0 || !is_insert(sql)) return;
  sqlite3_reset(stmt.get());
  // sqlite3_reset keeps bound values, so they are cleared separately; otherwise a parameter left
  // unbound on the next run would reuse an old value.
  sqlite3_clear_bindings(stmt.get());
  sql_.assign(sql);
  stmt_ = std::move(stmt);
}

void StatementCache::clear() {
  stmt_.reset();
  sql_.clear();
}

}  // namespace quillmere::sqlite
