#include <fmt/format.h>

#include <string>

#include "providers/database/sqlite/sqlite_error_internal.h"

namespace quillmere::sqlite {

AppError sqlite_error(sqlite3* db, int rc, AppErrorKind kind) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_INTERRUPT) return AppError::from_kind(AppErrorKind::QUERY_002);
  // errmsg describes the connection's most recent failure; without a connection (or when the
  // connection holds no failure of its own, as for a misuse) the code's generic text is used.
  std::string text =
      db != nullptr && sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (primary) {
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_AUTH:
      // The file itself cannot be used: a connection failure whatever the operation was.
      return AppError(AppErrorKind::CONN_001, std::move(text));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // Another connection held the lock for longer than the busy timeout.
      if (kind == AppErrorKind::QUERY_001 || kind == AppErrorKind::QUERY_004) {
        return AppError(AppErrorKind::QUERY_006, std::move(text));
      }
      return AppError(kind, std::move(text));
    case SQLITE_RANGE:
      return AppError(AppErrorKind::VALID_002, std::move(text));
    default:
      return AppError(kind, std::move(text));
  }
}

AppError sqlite_value_cap_error(std::uint64_t cap) {
  return AppError(AppErrorKind::QUERY_001,
                  fmt::format("A SQLite value is larger than the connection's value cap ({} bytes): select a "
                              "part of it (substr), or raise maxValueBytes in the connection's options",
                              cap));
}

AppError sqlite_result_cap_error(std::uint64_t cap) {
  return AppError(AppErrorKind::QUERY_001,
                  fmt::format("The SQLite result is larger than the connection's result cap ({} bytes): "
                              "select fewer rows or columns, or raise maxResultBytes in the connection's "
                              "options",
                              cap));
}

void throw_sqlite_error(sqlite3* db, int rc, AppErrorKind kind) { throw sqlite_error(db, rc, kind); }

}  // namespace quillmere::sqlite
