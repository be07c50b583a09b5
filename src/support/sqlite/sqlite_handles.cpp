/*
 * Releases SQLite handles; sqlite3_close_v2 defers the close while prepared statements remain, so
 * either may go first.
 */
#include "support/sqlite/sqlite_handles.h"

#include <sqlite3.h>

namespace quillmere {

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void SqliteFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

}  // namespace quillmere
