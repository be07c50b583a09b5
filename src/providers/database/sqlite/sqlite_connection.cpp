#include <sqlite3.h>

#include "providers/database/sqlite/sqlite_connection_internal.h"
#include "providers/database/sqlite/sqlite_error_internal.h"
#include "support/error/app_error.h"
#include "support/error/validation_errors.h"

namespace quillmere::sqlite {

std::string database_path(std::string_view connection_string) {
  std::string_view path = connection_string;
  for (std::string_view prefix : {"sqlite://", "sqlite:"}) {
    if (path.substr(0, prefix.size()) == prefix) {
      path.remove_prefix(prefix.size());
      break;
    }
  }
  if (path.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw sqlite_path_required_error(AppErrorKind::CONN_007);
  }
  return std::string(path);
}

SqlitePtr open_database(const std::string& path, bool read_only) {
  sqlite3* raw = nullptr;
  // NOMUTEX: the provider's lock already keeps its calls from overlapping, and the one call from
  // another thread, the cancel's sqlite3_interrupt, takes no connection mutex in any mode. With
  // FULLMUTEX every sqlite3_column_* call locked and unlocked the connection's mutex: a fifth of
  // the CPU of reading a wide result.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  SqlitePtr db(raw);
  check_sqlite(db.get(), opened, AppErrorKind::CONN_001);
  sqlite3_extended_result_codes(db.get(), 1);
  check_sqlite(db.get(), sqlite3_busy_timeout(db.get(), static_cast<int>(kBusyTimeout.count())),
               AppErrorKind::CONN_001);
  // Legacy mode reads a double-quoted name that matches no column as a string: a misspelt
  // column in a WHERE clause would then compare a text with itself and match every row.
  for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
    check_sqlite(db.get(), sqlite3_db_config(db.get(), option, 0, nullptr), AppErrorKind::CONN_001);
  }
  if (read_only) {
    check_sqlite(db.get(), sqlite3_exec(db.get(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr),
                 AppErrorKind::CONN_001);
  }
  // Opening is lazy: reading the schema is what finds out that a file is no database.
  check_sqlite(db.get(),
               sqlite3_exec(db.get(), "PRAGMA foreign_keys = ON; SELECT count(*) FROM sqlite_schema", nullptr,
                            nullptr, nullptr),
               AppErrorKind::CONN_001);
  return db;
}

}  // namespace quillmere::sqlite
