/*
 * Persists the filter setup of a table view in SQLite, one row for each connection, database and
 * table name. The filters travel as JSON text: the save serialises them, and the lookup copies the
 * raw columns out first and parses them afterwards. Both deletes share run_delete and differ in
 * their SQL, message and bindings. SqliteError is turned into AppError at each step, so callers
 * can tell a failed statement from an unreadable row or bad JSON.
 */
#include "repositories/table_filters/table_filter_repository.h"

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "repositories/sqlite/sqlite_error.h"
#include "support/error/app_error.h"
#include "support/json/text_reader.h"

namespace quillmere {
namespace {

// RFC 3339 needs an offset: SQLite's own CURRENT_TIMESTAMP text has none and reads as now.
UtcDateTime read_stored_time(std::string text) {
  // The offset is Z or a sign six from the end with a colon three from the end, as in
  // "2024-05-01T10:00:00+02:00". The colon test matters: the bare date "2024-05-01" also has '-'
  // six from the end, but '-' and not ':' three from the end.
  const bool has_offset =
      !text.empty() && (text.back() == 'Z' || text.back() == 'z' ||
                        (text.size() >= 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
                         text[text.size() - 3] == ':'));
  // Index 10 is the separator after a ten-character date. Lower-case t and z are raised before the
  // text goes to the parser.
  if (text.size() > 10 && text[10] == 't') text[10] = 'T';
  if (!text.empty() && text.back() == 'z') text.back() = 'Z';
  // Text that has an offset but does not parse also ends as the current time, so a damaged time
  // does not hide the filters.
  const std::optional<UtcDateTime> parsed = has_offset ? parse_utc_datetime(text) : std::nullopt;
  return parsed.value_or(utc_now());
}

// Holds the lock from prepare to run and calls bind in between. The number of deleted rows is not
// looked at, so deleting what is not there succeeds.
void run_delete(Storage& storage, std::string_view sql, std::string_view failure,
                const std::function<void(Statement&)>& bind) {
  auto db = storage.lock();
  try {
    Statement stmt = db.prepare(sql);
    bind(stmt);
    stmt.run();
  } catch (const SqliteError& e) {
    throw AppError(AppErrorKind::SYS_003, fmt::format("{}: {}", failure, e.what()));
  }
}

}  // namespace

std::optional<TableFilterState> repo_find_table_filter(const Storage::Lock& db,
                                                       const std::string& connection_id,
                                                       const std::string& database_name,
                                                       const std::string& table_name) {
  // Optional so that the statement can be made inside the first try and still be used in the
  // second; the two blocks report different error kinds.
  std::optional<Statement> stmt;
  try {
    stmt.emplace(db.prepare(
        "SELECT id, connection_id, database_name, table_name, filters, show_filters, created_at, updated_at "
        "FROM table_filter_states WHERE connection_id = ?1 AND database_name = ?2 AND table_name = ?3"));
  } catch (const SqliteError& e) {
    throw AppError(AppErrorKind::SYS_003, fmt::format("Failed to prepare statement: {}", e.what()));
  }
  TableFilterState state;
  std::string filters_text, created_at, updated_at;
  try {
    stmt->bind(1, connection_id).bind(2, database_name).bind(3, table_name);
    if (!stmt->step()) return std::nullopt;
    state.id = stmt->text(0);
    state.connection_id = stmt->text(1);
    state.database_name = stmt->text(2);
    state.table_name = stmt->text(3);
    // Only copied here. Parsing waits until the row has been read, so that bad JSON gets its own
    // error kind.
    filters_text = stmt->text(4);
    state.show_filters = stmt->int64(5) != 0;
    created_at = stmt->text(6);
    updated_at = stmt->text(7);
  } catch (const SqliteError& e) {
    throw AppError(AppErrorKind::QUERY_001, fmt::format("Failed to query filter state: {}", e.what()));
  }
  try {
    state.filters = read_json_text<FilterConfig>(filters_text);
  } catch (const JsonReadError& e) {
    throw AppError(AppErrorKind::SYS_002, fmt::format("Failed to parse filters JSON: {}", e.what()));
  }
  state.created_at = read_stored_time(std::move(created_at));
  state.updated_at = read_stored_time(std::move(updated_at));
  return state;
}

void repo_upsert_table_filter(const Storage::Lock& db, const TableFilterState& state) {
  const std::string filters_json = filter_config_to_json(state.filters).dump();
  try {
    // The conflict target needs a unique index on exactly these three columns, or SQLite refuses
    // to prepare the statement. "excluded" is the row that could not be inserted: saving id "b"
    // over a stored "a" updates the filters and leaves "a" in place.
    Statement stmt = db.prepare(
        "INSERT INTO table_filter_states (id, connection_id, database_name, table_name, filters, "
        "show_filters, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(connection_id, database_name, table_name) DO UPDATE SET filters = excluded.filters, "
        "show_filters = excluded.show_filters, updated_at = excluded.updated_at");
    stmt.bind(1, state.id)
        .bind(2, state.connection_id)
        .bind(3, state.database_name)
        .bind(4, state.table_name)
        .bind(5, filters_json)
        .bind(6, std::int64_t{state.show_filters ? 1 : 0})
        .bind(7, utc_datetime_to_rfc3339(state.created_at))
        .bind(8, utc_datetime_to_rfc3339(state.updated_at));
    stmt.run();
  } catch (const SqliteError& e) {
    throw AppError(AppErrorKind::SYS_003, fmt::format("Failed to save filter state: {}", e.what()));
  }
}

// The lambda captures by reference, which holds because run_delete calls it before returning.
void repo_delete_table_filter(Storage& storage, const std::string& connection_id,
                              const std::string& database_name, const std::string& table_name) {
  run_delete(
      storage,
      "DELETE FROM table_filter_states WHERE connection_id = ?1 AND database_name = ?2 AND table_name = ?3",
      "Failed to delete filter state",
      [&](Statement& stmt) { stmt.bind(1, connection_id).bind(2, database_name).bind(3, table_name); });
}

// Matching on the connection alone clears its rows across every database and table.
void repo_delete_connection_table_filters(Storage& storage, const std::string& connection_id) {
  run_delete(storage, "DELETE FROM table_filter_states WHERE connection_id = ?1",
             "Failed to delete connection filter states",
             [&](Statement& stmt) { stmt.bind(1, connection_id); });
}

}  // namespace quillmere
