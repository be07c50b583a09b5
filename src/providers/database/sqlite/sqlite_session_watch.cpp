#include "providers/database/sqlite/sqlite_session_watch.h"

#include <sqlite3.h>

#include <cstring>

namespace quillmere {
namespace {

bool changes_the_session(int action, const char* second, const char* database) {
  switch (action) {
    case SQLITE_PRAGMA:
      // A PRAGMA with no value reads; with one it sets (the few that take a table name to
      // report on are counted too: a replaced connection costs only its opening).
      return second != nullptr;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
      return true;
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return false;
    default:
      // Anything else done to the temp schema: "CREATE TABLE temp.t" is authorised as a
      // plain CREATE_TABLE in database "temp".
      return database != nullptr && std::strcmp(database, "temp") == 0;
  }
}

}  // namespace

void SqliteSessionWatch::attach(sqlite3* db) {
  changed_ = false;
  sqlite3_set_authorizer(db, &SqliteSessionWatch::on_authorize, this);
}

int SqliteSessionWatch::on_authorize(void* watch, int action, const char*, const char* second,
                                     const char* database, const char*) {
  auto* self = static_cast<SqliteSessionWatch*>(watch);
  if (self->watching_ && changes_the_session(action, second, database)) self->changed_ = true;
  return SQLITE_OK;
}

}  // namespace quillmere
