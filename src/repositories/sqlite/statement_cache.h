#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "repositories/sqlite/sqlite_statement.h"

struct sqlite3;

namespace quillmere {

// Prepared statements by SQL text, so the fixed statements of the repositories are compiled once.
// A statement in use is out of the cache; the same text used twice at once prepares a second copy.
// Not thread-safe: `Storage` uses it only under its lock.
class StatementCache {
 public:
  Statement take(sqlite3* db, std::string_view sql);
  void give_back(std::string sql, SqliteStmtPtr stmt);
  void clear() { cached_.clear(); }

 private:
  std::unordered_map<std::string, SqliteStmtPtr> cached_;
};

}  // namespace quillmere
