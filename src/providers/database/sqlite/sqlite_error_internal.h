#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "support/error/app_error.h"

namespace quillmere::sqlite {

// The one mapping from SQLite result codes to error kinds. `kind` is the kind of the operation
// that failed (QUERY_001 for a read, QUERY_004 for a write, TX_002 for a begin, ...); codes with
// a meaning of their own override it: an interrupted statement is the query-cancelled error.
// The message is the engine's own text for the connection's last error, read at once on the
// calling thread.
AppError sqlite_error(sqlite3* db, int rc, AppErrorKind kind);
[[noreturn]] void throw_sqlite_error(sqlite3* db, int rc, AppErrorKind kind);

// QUERY_001 naming the connection's cap on one value, and on one result held in memory.
AppError sqlite_value_cap_error(std::uint64_t cap);
AppError sqlite_result_cap_error(std::uint64_t cap);

// Throws the mapped error unless `rc` is SQLITE_OK.
inline void check_sqlite(sqlite3* db, int rc, AppErrorKind kind) {
  if (rc != SQLITE_OK) throw_sqlite_error(db, rc, kind);
}

}  // namespace quillmere::sqlite
