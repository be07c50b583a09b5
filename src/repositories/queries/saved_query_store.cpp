/*
 * Reads and writes the saved_queries table, one prepared statement to a function. The reads share
 * one select list and one row reader, so they differ only in their WHERE, ORDER BY and LIMIT text.
 * The insert and the full update share one helper that binds the common columns, while toggle,
 * move and delete touch a row by id without loading it. Times are written as text through
 * history_time_text.
 */
#include "repositories/queries/saved_query_store.h"

#include "repositories/history/history_insert.h"
#include "repositories/queries/query_table_rows.h"
#include "repositories/queries/saved_query_rows.h"
#include "repositories/sqlite/count_parameter.h"

namespace quillmere {

namespace {

// An absent time stays absent and is bound as NULL; a present one gets the same text form as
// created_at and updated_at.
std::optional<std::string> time_text(const std::optional<UtcDateTime>& instant) {
  if (!instant) return std::nullopt;
  return history_time_text(*instant);
}

// The columns both writes share, from `first` on: name, database, query, query_language,
// description, folder_id, position, tags, last_executed_at, execution_count,
// average_execution_time.
void bind_row_columns(Statement& statement, int first, const SavedQuery& query) {
  // The insert passes 2, since the id takes ?1, and fills ?2 to ?12; the update passes 1 and fills
  // ?1 to ?11. A column added here shifts the later parameters of both SQL texts. The database
  // column is bound as NULL on both paths, so an update also clears a value stored earlier.
  statement.bind(first, query.name)
      .bind_null(first + 1)
      .bind(first + 2, query.query)
      .bind(first + 3, json_enum_name(query.query_language))
      .bind_optional(first + 4, query.description)
      .bind_optional(first + 5, query.folder_id)
      .bind_optional(first + 6, widen_i32(query.position))
      .bind(first + 7, tags_to_stored(query.tags))
      .bind_optional(first + 8, time_text(query.last_executed_at))
      .bind_optional(first + 9, widen_i32(query.execution_count))
      .bind_optional(first + 10, widen_i32(query.average_execution_time));
}

}  // namespace

// SQLite sorts NULL lowest in ascending order, which puts the queries without a position first.
std::vector<SavedQuery> list_all_saved_queries(const Storage::Lock& db) {
  return read_rows(db, QM_SAVED_QUERY_SELECT "ORDER BY position, updated_at DESC", &saved_query_from_row);
}

std::optional<SavedQuery> find_saved_query(const Storage::Lock& db, const std::string& id) {
  return read_row(db, QM_SAVED_QUERY_SELECT "WHERE id = ?1", &saved_query_from_row,
                  [&](Statement& s) { s.bind(1, id); });
}

// A limit of 0 gives an empty list.
std::vector<SavedQuery> list_recent_saved_queries(const Storage::Lock& db, std::uint64_t limit) {
  return read_rows(db, QM_SAVED_QUERY_SELECT "ORDER BY updated_at DESC LIMIT ?1", &saved_query_from_row,
                   [&](Statement& s) { s.bind(1, count_parameter(limit)); });
}

// Position doubles as the favorite mark: the toggle writes 1, which passes this test, while a
// query at 100 or above is not listed.
std::vector<SavedQuery> list_favorite_saved_queries(const Storage::Lock& db) {
  return read_rows(
      db, QM_SAVED_QUERY_SELECT "WHERE position IS NOT NULL AND position < 100 ORDER BY position, name",
      &saved_query_from_row);
}

// The equality is never true for a NULL folder_id, so queries at the top level cannot be listed
// through this function.
std::vector<SavedQuery> list_saved_queries_by_folder(const Storage::Lock& db, const std::string& folder_id) {
  return read_rows(db, QM_SAVED_QUERY_SELECT "WHERE folder_id = ?1 ORDER BY position, name",
                   &saved_query_from_row, [&](Statement& s) { s.bind(1, folder_id); });
}

// One bind serves the four places that name ?1. A NULL description does not stop another column
// from matching, and an empty term becomes "%%", which matches each row by its name. Tags are
// compared as stored JSON text, so brackets and quotes can match too.
std::vector<SavedQuery> search_saved_queries(const Storage::Lock& db, const std::string& term) {
  return read_rows(db,
                   QM_SAVED_QUERY_SELECT
                   "WHERE name LIKE ?1 OR query LIKE ?1 OR description LIKE ?1 OR tags LIKE ?1 "
                   "ORDER BY updated_at DESC",
                   &saved_query_from_row, [&](Statement& s) { s.bind(1, "%" + term + "%"); });
}

void insert_saved_query(const Storage::Lock& db, const SavedQuery& query) {
  run_write(
      db,
      "INSERT INTO saved_queries ( id, name, database, query, query_language, description, folder_id, "
      "position, tags, last_executed_at, execution_count, average_execution_time, created_at, updated_at ) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      [&](Statement& s) {
        s.bind(1, query.id);
        bind_row_columns(s, 2, query);
        s.bind(13, history_time_text(query.created_at)).bind(14, history_time_text(query.updated_at));
      });
}

bool update_saved_query_row(const Storage::Lock& db, const SavedQuery& query) {
  // SQLite counts a matched row as changed even when the new values equal the old ones, so the
  // result tells whether the id exists.
  return run_write(db,
                   "UPDATE saved_queries SET name = ?1, database = ?2, query = ?3, query_language = ?4, "
                   "description = ?5, folder_id = ?6, position = ?7, tags = ?8, last_executed_at = ?9, "
                   "execution_count = ?10, average_execution_time = ?11, updated_at = ?12 WHERE id = ?13",
                   [&](Statement& s) {
                     bind_row_columns(s, 1, query);
                     s.bind(12, history_time_text(query.updated_at)).bind(13, query.id);
                   }) > 0;
}

void toggle_saved_query_favorite(const Storage::Lock& db, const std::string& id, UtcDateTime now) {
  // The CASE decides inside the statement, so no read is needed first. Two toggles do not restore
  // a position: 300 becomes NULL, then 1.
  run_write(db,
            "UPDATE saved_queries SET position = CASE WHEN position IS NULL THEN 1 ELSE NULL END, "
            "updated_at = ?2 WHERE id = ?1",
            [&](Statement& s) { s.bind(1, id).bind(2, history_time_text(now)); });
}

void move_saved_query(const Storage::Lock& db, const std::string& id,
                      const std::optional<std::string>& folder_id, UtcDateTime now) {
  // The position is left alone, so the query takes its number along into the new folder.
  run_write(db, "UPDATE saved_queries SET folder_id = ?2, updated_at = ?3 WHERE id = ?1",
            [&](Statement& s) { s.bind(1, id).bind_optional(2, folder_id).bind(3, history_time_text(now)); });
}

// The id is the primary key, so the count is 0 or 1.
std::int64_t delete_saved_query(const Storage::Lock& db, const std::string& id) {
  return run_write(db, "DELETE FROM saved_queries WHERE id = ?1", [&](Statement& s) { s.bind(1, id); });
}

// Must run before the folder row is deleted: the foreign key sets folder_id to NULL at that
// moment, and this condition would then match nothing. Queries in subfolders are not touched.
void delete_saved_queries_in_folder(const Storage::Lock& db, const std::string& folder_id) {
  run_write(db, "DELETE FROM saved_queries WHERE folder_id = ?1",
            [&](Statement& s) { s.bind(1, folder_id); });
}

}  // namespace quillmere
