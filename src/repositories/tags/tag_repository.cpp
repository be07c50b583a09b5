/*
 * Lists, finds, adds, changes and deletes connection tags in SQLite. The two reads prepare through
 * prepare_read and turn rows into tags with read_tag_row, while the three writes hand their SQL,
 * message and bindings to write_tag. A statement's SqliteError passes through database_error,
 * which puts the failed step in front of SQLite's own text.
 */
#include "repositories/tags/tag_repository.h"

#include <fmt/format.h>

#include "repositories/connections/catalogue_columns.h"
#include "repositories/sqlite/transaction.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

// A macro rather than a constant, so that the WHERE and ORDER BY literals join it at compile time.
// Its column order must match the positions in read_tag_row.
#define QM_TAG_COLUMNS "SELECT id, label, color, created_at, updated_at FROM connection_tags"

// The columns by position; the first that cannot be read is the row's error (SqliteError).
ConnectionTag read_tag_row(const Statement& row) {
  ConnectionTag tag;
  tag.id = row.text(0);
  tag.label = row.text(1);
  tag.color = row.text(2);
  tag.created_at = read_datetime_column(row, 3);
  tag.updated_at = read_datetime_column(row, 4);
  return tag;
}

AppError database_error(std::string_view step, const SqliteError& error) {
  return AppError(AppErrorKind::SYS_003, fmt::format("{}: {}", step, error.what()));
}

// Kept apart from stepping so that a statement that cannot be prepared gets a different message
// from a row that cannot be read.
Statement prepare_read(const Storage::Lock& db, std::string_view sql) {
  try {
    return db.prepare(sql);
  } catch (const SqliteError& e) {
    throw database_error("Failed to prepare query", e);
  }
}

// One write statement in its own immediate transaction (the write lock is taken at BEGIN, so the
// statement never waits for it while holding a read lock).
template <class Bind>
void write_tag(Storage& storage, std::string_view sql, std::string_view step, Bind&& bind) {
  // The lock is declared before the transaction and so outlives it: the transaction object is gone
  // before another thread can take the lock.
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  try {
    Statement stmt = db.prepare(sql);
    bind(stmt);
    stmt.run();
  } catch (const SqliteError& e) {
    throw database_error(step, e);
  }
  // Reached only when the statement ran, and after its scope has closed. An error above leaves
  // without committing.
  tx.commit();
}

}  // namespace

std::vector<ConnectionTag> repo_list_tags(Storage& storage) {
  auto db = storage.lock();
  Statement stmt = prepare_read(db, QM_TAG_COLUMNS " ORDER BY label");
  std::vector<ConnectionTag> tags;
  // One unreadable row fails the whole list; no partial result is returned.
  try {
    while (stmt.step()) tags.push_back(read_tag_row(stmt));
  } catch (const SqliteError& e) {
    throw database_error("Failed to read tag row", e);
  }
  return tags;
}

std::optional<ConnectionTag> repo_find_tag(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  Statement stmt = prepare_read(db, QM_TAG_COLUMNS " WHERE id = ?1");
  try {
    stmt.bind(1, id);
    if (!stmt.step()) return std::nullopt;
    return read_tag_row(stmt);
  } catch (const SqliteError& e) {
    throw database_error("Failed to query tag", e);
  }
}

// Binds the same time twice, so a new tag starts with equal created_at and updated_at.
void repo_insert_tag(Storage& storage, const std::string& id, const ConnectionTagFormData& form,
                     const std::string& now) {
  write_tag(
      storage,
      "INSERT INTO connection_tags (id, label, color, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      "Failed to create tag", [&](Statement& stmt) {
        stmt.bind(1, id).bind(2, form.label).bind(3, form.color).bind(4, now).bind(5, now);
      });
}

// Leaves created_at alone. An unknown id matches no row and is not reported, so a caller that
// needs to know must look the tag up.
void repo_update_tag(Storage& storage, const std::string& id, const ConnectionTagFormData& form,
                     const std::string& now) {
  write_tag(storage, "UPDATE connection_tags SET label = ?1, color = ?2, updated_at = ?3 WHERE id = ?4",
            "Failed to update tag",
            [&](Statement& stmt) { stmt.bind(1, form.label).bind(2, form.color).bind(3, now).bind(4, id); });
}

void repo_delete_tag(Storage& storage, const std::string& id) {
  write_tag(storage, "DELETE FROM connection_tags WHERE id = ?1", "Failed to delete tag",
            [&](Statement& stmt) { stmt.bind(1, id); });
}

}  // namespace quillmere
