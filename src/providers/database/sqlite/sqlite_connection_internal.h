#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/sqlite/sqlite_handles.h"

namespace quillmere::sqlite {

// How long a statement waits for another connection's lock before it fails as busy.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The file a connection string names: "sqlite://" or "sqlite:" followed by the path, or the path
// alone; a "file:" URI is passed to SQLite as it is. Throws CONN_007 when no path is left.
std::string database_path(std::string_view connection_string);

// Opens (creating when missing) the database file read-write, with extended result codes, the
// busy timeout and foreign-key enforcement on and double-quoted string literals off, and checks
// that the file is a database. `read_only` sets query_only, so SQLite itself refuses every
// write. Throws the mapped SQLite error (CONN_001 for a file that cannot be opened or is no
// database).
SqlitePtr open_database(const std::string& path, bool read_only);

}  // namespace quillmere::sqlite
