/*
 * Lends prepared statements by SQL text: a hit leaves the map, a miss is compiled, and Statement's
 * destructor returns either one through give_back.
 */
#include "repositories/sqlite/statement_cache.h"

#include <sqlite3.h>

#include "repositories/sqlite/sqlite_error.h"

namespace quillmere {

Statement StatementCache::take(sqlite3* db, std::string_view sql) {
  std::string key(sql);
  if (auto it = cached_.find(key); it != cached_.end()) {
    SqliteStmtPtr stmt = std::move(it->second);
    cached_.erase(it);
    return Statement(std::move(stmt), std::move(key), this);
  }
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v3(db, key.data(), static_cast<int>(key.size()),
                                          SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  SqliteStmtPtr stmt(raw);
  if (prepared != SQLITE_OK) throw_sqlite_error(db);
  return Statement(std::move(stmt), std::move(key), this);
}

void StatementCache::give_back(std::string sql, SqliteStmtPtr stmt) {
  // When two copies of one text were in use, the first one back is kept; emplace does not replace
  // it, and the second is destroyed.
  cached_.emplace(std::move(sql), std::move(stmt));
}

}  // namespace quillmere
