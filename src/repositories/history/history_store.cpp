/*
 * Lists, searches, counts and deletes history rows, holding the Storage lock through each database
 * operation. Readers append their own WHERE, ORDER BY and LIMIT to one shared SELECT, then build
 * each HistoryEntry by column index. Both deletions go through one helper that runs a single
 * DELETE in a transaction and answers the number of rows removed.
 */
#include "repositories/history/history_store.h"

#include <sqlite3.h>

#include "repositories/connections/catalogue_columns.h"
#include "repositories/sqlite/count_parameter.h"
#include "repositories/sqlite/transaction.h"

namespace quillmere {

namespace {

// The order must match the indexes in entry_from_row. The trailing blank lets each query append
// its clause directly.
#define QM_HISTORY_COLUMNS                                                             \
  "SELECT id, connection_id, sql, status, duration_ms, error_message, rows_affected, " \
  "executed_at FROM history "

HistoryEntry entry_from_row(const Statement& row) {
  HistoryEntry entry;
  entry.id = row.optional_int64(0);
  entry.connection_id = row.text(1);
  entry.sql = row.text(2);
  entry.status = history_status_from_text(row.text(3));
  entry.duration_ms = row.int64(4);
  entry.error_message = row.optional_text(5);
  entry.rows_affected = row.optional_int64(6);
  entry.executed_at = read_datetime_column(row, 7);
  return entry;
}

// Expects a statement with its parameters already bound and steps it to the end; no rows gives an
// empty vector.
std::vector<HistoryEntry> collect(Statement& statement) {
  std::vector<HistoryEntry> entries;
  while (statement.step()) entries.push_back(entry_from_row(statement));
  return entries;
}

// One DELETE in its own deferred transaction.
std::int64_t delete_where(Storage& storage, const char* sql, auto parameter) {
  const Storage::Lock db = storage.lock();
  // Immediate takes SQLite's write lock at BEGIN, so a competing writer is met here and not
  // halfway through the DELETE.
  Transaction tx(db, TransactionMode::Immediate);
  const std::int64_t deleted = with_sqlite_errors([&] {
    Statement statement = db.prepare(sql);
    statement.bind(1, parameter).run();
    // SQLite keeps this count per database handle and the next write replaces it, so it is read
    // straight after the DELETE, under the same lock.
    return static_cast<std::int64_t>(sqlite3_changes64(db.handle()));
  });
  tx.commit();
  return deleted;
}

}  // namespace

std::vector<HistoryEntry> history_list_recent(Storage& storage, std::uint64_t limit) {
  const Storage::Lock db = storage.lock();
  return with_sqlite_errors([&] {
    // executed_at sorts as text, which follows time for the form history_time_text writes: '+'
    // sorts before '.' and before digits, so "12:30:00+00:00" stays below "12:30:00.250+00:00".
    Statement statement = db.prepare(QM_HISTORY_COLUMNS "ORDER BY executed_at DESC LIMIT ?1");
    statement.bind(1, count_parameter(limit));
    return collect(statement);
  });
}

std::vector<HistoryEntry> history_list_by_connection(Storage& storage, const std::string& connection_id,
                                                     std::uint64_t limit, std::uint64_t offset) {
  // An offset past every row SQLite can count skips everything.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return {};
  const Storage::Lock db = storage.lock();
  return with_sqlite_errors([&] {
    // The offset counts from the newest entry: limit 20 with offset 40 answers the 41st to the
    // 60th newest.
    Statement statement = db.prepare(QM_HISTORY_COLUMNS
                                     "WHERE connection_id = ?1 ORDER BY executed_at DESC LIMIT ?2 OFFSET ?3");
    statement.bind(1, connection_id).bind(2, count_parameter(limit)).bind(3, count_parameter(offset));
    return collect(statement);
  });
}

std::vector<HistoryEntry> history_search_by_connection(Storage& storage, const std::string& connection_id,
                                                       const std::function<bool(const std::string&)>& matches,
                                                       std::uint64_t limit) {
  const Storage::Lock db = storage.lock();
  return with_sqlite_errors([&] {
    // Read row by row, newest first, until `limit` match: the match is the caller's (Unicode case
    // folding, which SQLite's own functions do not know).
    Statement statement = db.prepare(QM_HISTORY_COLUMNS "WHERE connection_id = ?1 ORDER BY executed_at DESC");
    statement.bind(1, connection_id);
    const auto wanted = static_cast<std::uint64_t>(count_parameter(limit));
    std::vector<HistoryEntry> found;
    // The size is tested before the step, so no row is read once enough are found, and a limit of
    // 0 reads none. `matches` runs while the Storage lock is held, so a slow one keeps other users
    // waiting.
    while (found.size() < wanted && statement.step()) {
      // Only the statement text is read for the test; the full entry is built for matching rows
      // alone.
      if (matches(statement.text(2))) found.push_back(entry_from_row(statement));
    }
    return found;
  });
}

std::optional<HistoryEntry> history_find(Storage& storage, std::int64_t id) {
  const Storage::Lock db = storage.lock();
  // The return type is spelled out because the two returns, nullopt and an entry, have different
  // types.
  return with_sqlite_errors([&]() -> std::optional<HistoryEntry> {
    Statement statement = db.prepare(QM_HISTORY_COLUMNS "WHERE id = ?1");
    statement.bind(1, id);
    if (!statement.step()) return std::nullopt;
    return entry_from_row(statement);
  });
}

HistoryStatistics history_statistics(Storage& storage, const std::string& connection_id) {
  const Storage::Lock db = storage.lock();
  return with_sqlite_errors([&] {
    // SUM over no rows is NULL, hence COALESCE to 0; AVG stays NULL and is passed on as an absent
    // average. Two successes of 10 and 20 ms and one error of 60 ms give 3, 2, 1 and 30.
    Statement statement = db.prepare(
        "SELECT COUNT(*) as total, COALESCE(SUM(CASE WHEN status = 'success' THEN 1 ELSE 0 END), 0) as "
        "success, COALESCE(SUM(CASE WHEN status = 'error' THEN 1 ELSE 0 END), 0) as error, "
        "AVG(duration_ms) as avg_duration FROM history WHERE connection_id = ?1");
    // An aggregate without GROUP BY answers exactly one row, even for a connection with no
    // history.
    statement.bind(1, connection_id).step_row();
    return history_statistics_new(statement.int64(0), statement.int64(1), statement.int64(2),
                                  statement.optional_real(3));
  });
}

std::int64_t history_delete(Storage& storage, std::int64_t id) {
  return delete_where(storage, "DELETE FROM history WHERE id = ?1", id);
}

std::int64_t history_clear_by_connection(Storage& storage, const std::string& connection_id) {
  // The helper takes its parameter by value; a view avoids copying the id, which outlives the
  // call.
  return delete_where(storage, "DELETE FROM history WHERE connection_id = ?1",
                      std::string_view(connection_id));
}

#undef QM_HISTORY_COLUMNS

}  // namespace quillmere
