#pragma once

#include <sqlite3.h>

#include <memory>

// The SQLite provider's C handles. Only the provider's own sources include this header, so the
// rest of the core never compiles sqlite3.h.

namespace quillmere::sqlite {

struct Sqlite3Closer {
  // close_v2 defers the close until every statement is finalised, so a handle released while a
  // statement object is still alive elsewhere never leaks or crashes.
  void operator()(sqlite3* db) const {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const {
    if (stmt != nullptr) sqlite3_finalize(stmt);
  }
};

using Sqlite3Ptr = std::unique_ptr<sqlite3, Sqlite3Closer>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

}  // namespace quillmere::sqlite
