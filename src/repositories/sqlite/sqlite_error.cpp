/*
 * Creates SqliteError values and maps them to AppError; the connection's code and message belong
 * to its latest call, so throw_sqlite_error must run before another call on it.
 */
#include "repositories/sqlite/sqlite_error.h"

#include <sqlite3.h>

namespace quillmere {

SqliteError SqliteError::no_rows() {
  SqliteError error(SQLITE_DONE, "Query returned no rows");
  error.no_rows_ = true;
  return error;
}

void throw_sqlite_error(sqlite3* db) { throw SqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

AppError app_error_from_sqlite(const SqliteError& error) {
  if (error.is_no_rows()) return app_error_from_kind(AppErrorKind::RES_001);
  return app_error_with_message(AppErrorKind::SYS_004, error.what());
}

}  // namespace quillmere
