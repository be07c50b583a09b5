#pragma once

#include <sqlite3.h>

namespace quillmere::sqlite {

// The connection's explicit transaction, as SQLite itself reports it: open from BEGIN until
// COMMIT, ROLLBACK, or an error that SQLite answers by rolling back.
bool in_transaction(sqlite3* db);
// BEGIN DEFERRED. Throws TX_001 when one is open, TX_002 when SQLite refuses.
void begin_transaction(sqlite3* db);
// Throw TX_005 when none is open; TX_003 or TX_004 with SQLite's text when it refuses.
void commit_transaction(sqlite3* db);
void rollback_transaction(sqlite3* db);

}  // namespace quillmere::sqlite
