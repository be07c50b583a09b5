#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/queries/saved_query.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// Statements of the saved_queries table, run under a lock the caller holds (so a caller can put
// several in one transaction). Each throws AppError: SYS_004 with SQLite's text for any failure,
// a foreign key that names no folder included; a row that cannot be read fails the whole list.

// Every saved query: those without a position first, then by position; newest change first within.
std::vector<SavedQuery> list_all_saved_queries(const Storage::Lock& db);
std::optional<SavedQuery> find_saved_query(const Storage::Lock& db, const std::string& id);
// The `limit` most recently changed (a limit beyond the signed 64-bit range fails with SYS_004).
std::vector<SavedQuery> list_recent_saved_queries(const Storage::Lock& db, std::uint64_t limit);
// Those with a position below 100, by position then name.
std::vector<SavedQuery> list_favorite_saved_queries(const Storage::Lock& db);
std::vector<SavedQuery> list_saved_queries_by_folder(const Storage::Lock& db, const std::string& folder_id);
// Name, statement, description or tags text LIKE "%term%": the term's "%" and "_" stay wildcards.
std::vector<SavedQuery> search_saved_queries(const Storage::Lock& db, const std::string& term);

// Writes every column of the record (the database column NULL, the tags as compact JSON).
void insert_saved_query(const Storage::Lock& db, const SavedQuery& query);
// Every column but created_at; false when no row has the id.
bool update_saved_query_row(const Storage::Lock& db, const SavedQuery& query);
// NULL position becomes 1, any other NULL; a missing id changes nothing.
void toggle_saved_query_favorite(const Storage::Lock& db, const std::string& id, UtcDateTime now);
// The folder (none: top level); a missing id changes nothing.
void move_saved_query(const Storage::Lock& db, const std::string& id,
                      const std::optional<std::string>& folder_id, UtcDateTime now);
// The number of rows removed.
std::int64_t delete_saved_query(const Storage::Lock& db, const std::string& id);
void delete_saved_queries_in_folder(const Storage::Lock& db, const std::string& folder_id);

}  // namespace quillmere
