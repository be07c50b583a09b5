#pragma once

#include <cstdint>
#include <optional>

#include "domain/queries/query_folder.h"
#include "domain/queries/saved_query.h"
#include "repositories/sqlite/sqlite_statement.h"

namespace quillmere {

// The select lists every full read of the two tables uses, in the order the row readers expect.
#define QM_SAVED_QUERY_SELECT                                                                  \
  "SELECT id, name, database, query, query_language, description, folder_id, position, tags, " \
  "last_executed_at, execution_count, average_execution_time, created_at, updated_at FROM saved_queries "
#define QM_QUERY_FOLDER_SELECT                                                                \
  "SELECT id, name, parent_id, connection_id, position, expanded, description, color, icon, " \
  "created_at, updated_at FROM query_folders "

// The current row of a QM_SAVED_QUERY_SELECT statement. A column of the wrong storage class, an
// integer outside 32 bits or a NULL tags text throws SqliteError; an unreadable or unknown
// language reads as SQL and tags that are no JSON array as none.
SavedQuery saved_query_from_row(const Statement& row);

// The current row of a QM_QUERY_FOLDER_SELECT statement; throws SqliteError as above ("expanded"
// takes NULL or an INTEGER only).
QueryFolder query_folder_from_row(const Statement& row);

// A 32-bit field as the integer parameter it is bound as; none stays none (NULL).
std::optional<std::int64_t> widen_i32(const std::optional<std::int32_t>& value);

}  // namespace quillmere
