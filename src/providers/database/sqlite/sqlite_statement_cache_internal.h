#pragma once

#include <string>
#include <string_view>

#include "support/sqlite/sqlite_handles.h"

namespace quillmere::sqlite {

// The compiled form of the last single INSERT a connection ran, kept for the next run of the same
// text: an import writes batch after batch of one multi-row INSERT, and compiling its VALUES list
// cost more than running it. Only INSERTs are kept, since SQLite authorises a statement (and the
// provider's session watch sees it) when it compiles, and an INSERT changes no connection state a
// later compile would have to notice. Used under the provider's lock, like its connection; the
// cache must be cleared before the connection it compiled on closes.
class StatementCache {
 public:
  // The kept statement when it was compiled from `sql`, reset and with no values bound; null
  // otherwise. The caller owns what it takes.
  SqliteStmtPtr take(std::string_view sql);
  // Keeps `stmt`, compiled from the whole of `sql`, when it is an INSERT; resets it first.
  void keep(std::string_view sql, SqliteStmtPtr stmt);
  void clear();

 private:
  std::string sql_;
  SqliteStmtPtr stmt_;
};

}  // namespace quillmere::sqlite
