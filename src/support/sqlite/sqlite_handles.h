#pragma once

#include <memory>

// Owning handles for SQLite's C objects, shared by the app's own storage and the SQLite provider.
// The deleters are out of line, so including this header does not pull in sqlite3.h.

struct sqlite3;
struct sqlite3_stmt;

namespace quillmere {

struct SqliteCloser {
  // close_v2 defers the close until every statement is finalised, so a handle released while a
  // statement object is still alive elsewhere never leaks or crashes.
  void operator()(sqlite3* db) const;
};

struct SqliteFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};

using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStmtPtr = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

}  // namespace quillmere
