/*
 * Lists, inserts, edits, orders and deletes rows of the connections table. The free functions that
 * callers use take the Storage lock first, and the writes that need a transaction open it under
 * that lock and commit last, so an exception on the way skips the commit. Rows come back through
 * the shared column list and decoders, and both edits re-read the row before committing so that
 * the caller gets what was stored. Insert and full update share stored_texts and bind_row_values,
 * which ties their first eleven parameters to one numbering. A batch instead keeps one lock and
 * one transaction across many inserts.
 */
#include "repositories/connections/connection_repository.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "domain/connections/connection_config_json.h"
#include "repositories/connections/catalogue_columns.h"
#include "repositories/connections/catalogue_ordering.h"
#include "repositories/connections/connection_rows.h"
#include "repositories/sqlite/transaction.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

// The tail is appended directly after the table name, so it has to begin with a space.
std::string select_connections(std::string_view tail) {
  return fmt::format("SELECT {} FROM connections{}", kConnectionColumns, tail);
}

// The tail must contain ?1 exactly when `param` is given. SQLite treats an unbound parameter as
// NULL, and group_id = NULL matches no row, which is why the ungrouped list uses IS NULL without a
// parameter.
std::vector<Connection> list_where(Storage& storage, std::string_view tail,
                                   const std::optional<std::string>& param) {
  auto db = storage.lock();
  return with_sqlite_errors([&] {
    Statement stmt = db.prepare(select_connections(tail));
    if (param) stmt.bind(1, *param);
    std::vector<Connection> out;
    while (stmt.step()) {
      // Column reading stays outside the try: a SqliteError from it, such as one for a malformed
      // date, ends the whole list. Only the decoder's invalid_argument skips a single row.
      ConnectionRow row = read_connection_row_columns(stmt);
      try {
        out.push_back(connection_from_row(std::move(row)));
      } catch (const std::invalid_argument&) {
        // A row whose type or configuration cannot be read is left out of every list.
      }
    }
    return out;
  });
}

// A name the table's UNIQUE(name) refuses (a table made by the first schema keeps it): the
// validation error that names the field and the name, not the database's text.
AppError duplicate_name_error(const std::string& name) {
  return AppError(
             AppErrorKind::VALID_004,
             fmt::format("A connection named \"{}\" already exists: the field `name` must be unique", name))
      .with_detail("field", "name")
      .with_detail("value", name);
}

// with_sqlite_errors, a refused duplicate of `name` (when the write sets one) answered as above.
template <class Body>
auto with_name_errors(const std::optional<std::string>& name, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const SqliteError& e) {
    // The code alone does not say which column clashed, so the message is searched for the table
    // and column that SQLite names in it. Any other constraint, or a write that sets no name,
    // falls through to the general mapping.
    if (name && e.code() == SQLITE_CONSTRAINT_UNIQUE &&
        std::string_view(e.what()).find("connections.name") != std::string_view::npos) {
      throw duplicate_name_error(*name);
    }
    throw app_error_from_sqlite(e);
  }
}

// The caller holds the lock and maps SQLite errors.
std::optional<Connection> find_by_id(const Storage::Lock& db, const std::string& id) {
  Statement stmt = db.prepare(select_connections(" WHERE id = ?1"));
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  return row_to_connection(stmt);
}

// The two columns stored as JSON text, serialised before the statement is bound.
struct StoredText {
  std::string config;
  std::optional<std::string> tags;
};

// Absent tags stay absent, while an empty list becomes the text "[]", so the two remain distinct
// in the table. Serialising can throw, for example on a string that is not valid UTF-8, and that
// is reported as an AppError before the row is written.
StoredText stored_texts(const ConnectionRowValues& values) {
  try {
    StoredText out{connection_config_to_json(values.config), std::nullopt};
    if (values.tags) out.tags = Json(*values.tags).dump();
    return out;
  } catch (const std::exception& e) {
    throw json_error_to_app_error(e);
  }
}

// Parameters 1 to 11 of the insert and of the update: the id and the row's own values.
Statement& bind_row_values(Statement& stmt, const std::string& id, const ConnectionRowValues& values,
                           const StoredText& text) {
  return stmt.bind(1, id)
      .bind(2, values.name)
      .bind(3, database_type_name(values.type))
      .bind(4, text.config)
      .bind_optional(5, values.group_id)
      .bind_optional(6, values.color)
      .bind_optional(7, values.icon)
      .bind(8, std::int64_t{values.favorite ? 1 : 0})
      .bind(9, std::int64_t{values.read_only ? 1 : 0})
      .bind_optional(10, values.notes)
      .bind_optional(11, text.tags);
}

void insert_row(const Storage::Lock& db, const NewConnectionRow& row, std::int32_t order) {
  const StoredText text = stored_texts(row.values);
  // One stamp serves both created_at and updated_at, so a new row starts with the two equal.
  const std::string stamp = utc_datetime_to_rfc3339(row.created_at);
  Statement insert = db.prepare(
      "INSERT INTO connections (id, name, database_type, config, group_id, color, icon, favorite, "
      "read_only, notes, tags, status, order_index, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  bind_row_values(insert, row.id, row.values, text)
      .bind(12, std::string_view("inactive"))
      .bind(13, std::int64_t{order})
      .bind(14, stamp)
      .bind(15, stamp)
      .run();
}

}  // namespace

std::vector<Connection> repo_list_connections(Storage& storage) {
  return list_where(storage, " ORDER BY order_index", std::nullopt);
}

std::vector<Connection> repo_list_ungrouped_connections(Storage& storage) {
  return list_where(storage, " WHERE group_id IS NULL ORDER BY order_index", std::nullopt);
}

std::vector<Connection> repo_list_connections_in_group(Storage& storage, const std::string& group_id) {
  return list_where(storage, " WHERE group_id = ?1 ORDER BY order_index", group_id);
}

std::optional<Connection> repo_find_connection(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  return with_sqlite_errors([&] { return find_by_id(db, id); });
}

std::int32_t repo_insert_connection(Storage& storage, const std::string& id,
                                    const ConnectionRowValues& values, UtcDateTime now) {
  auto db = storage.lock();
  // Declared after the lock and therefore destroyed before it, so a transaction left uncommitted
  // ends while the lock is still held. The order index is read and used inside it, which keeps
  // another writer from taking the same place in between.
  Transaction tx(db, TransactionMode::Immediate);
  const std::int32_t order = with_name_errors(values.name, [&] {
    const std::int32_t next = next_order_index(db, NewItemLevel::Connections, values.group_id);
    insert_row(db, {id, values, now}, next);
    return next;
  });
  tx.commit();
  return order;
}

// db_ is declared before tx_ in the class, so the lock is taken before the transaction begins and
// released after it is gone. Swapping the members would break both.
ConnectionInsertBatch::ConnectionInsertBatch(Storage& storage)
    : db_(storage.lock()), tx_(std::make_unique<Transaction>(db_, TransactionMode::Immediate)) {}

// Defined here because the header only forward-declares Transaction, and unique_ptr needs the
// complete type to destroy it.
ConnectionInsertBatch::~ConnectionInsertBatch() = default;

// The first row of a group takes the answer n of next_order_index, and the following ones n +
// kOrderStep, n + 2 * kOrderStep and so on without another query. The map's key is the group id,
// with an empty key for the root level.
void ConnectionInsertBatch::insert(const NewConnectionRow& row) {
  // A failed statement undoes only itself: the transaction goes on with the other rows.
  with_name_errors(row.values.name, [&] {
    auto next = next_of_level_.find(row.values.group_id);
    // The counter is 64 bits wide, so it can step past the 32-bit maximum without overflowing.
    // This test catches that before the cast below, and insert_or_assign then replaces the entry
    // that already exists.
    if (next == next_of_level_.end() || next->second > std::numeric_limits<std::int32_t>::max()) {
      // First of its level, or out of room: the level's own answer (it renumbers when it must).
      next = next_of_level_
                 .insert_or_assign(row.values.group_id,
                                   next_order_index(db_, NewItemLevel::Connections, row.values.group_id))
                 .first;
    }
    insert_row(db_, row, static_cast<std::int32_t>(next->second));
    // Reached only when the insert succeeded, so a refused row uses up no position and the next
    // row of its group gets the same index.
    next->second += kOrderStep;
  });
}

void ConnectionInsertBatch::commit() { tx_->commit(); }

// The `config` passed inside `values` is ignored, because the result of `config_for` overwrites
// it. An unknown id is noticed only at the end: `config_for` still runs, with an empty optional,
// the UPDATE matches nothing and the re-read finds no row.
Connection repo_update_connection(
    Storage& storage, const std::string& id, ConnectionRowValues values,
    const std::function<ConnectionConfig(const std::optional<std::string>&)>& config_for) {
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  const std::string stamp = utc_datetime_to_rfc3339(utc_now());
  // Read inside the same transaction as the UPDATE, so `config_for` works from the very text that
  // is about to be replaced.
  const auto stored = with_sqlite_errors([&]() -> std::optional<std::string> {
    Statement stmt = db.prepare("SELECT config FROM connections WHERE id = ?1");
    stmt.bind(1, id);
    if (!stmt.step()) return std::nullopt;
    return stmt.text(0);
  });
  // Runs with the lock held and the transaction open, so slow work in the callback keeps other
  // users of this Storage waiting.
  values.config = config_for(stored);
  const StoredText text = stored_texts(values);
  auto updated = with_name_errors(values.name, [&]() -> std::optional<Connection> {
    Statement update = db.prepare(
        "UPDATE connections SET name = ?2, database_type = ?3, config = ?4, group_id = ?5, color = ?6, icon "
        "= ?7, "
        "favorite = ?8, read_only = ?9, notes = ?10, tags = ?11, updated_at = ?12 WHERE id = ?1");
    bind_row_values(update, id, values, text).bind(12, stamp).run();
    return find_by_id(db, id);
  });
  if (!updated) throw AppError::from_kind(AppErrorKind::CONN_002);
  tx.commit();
  return std::move(*updated);
}

// COALESCE(?n, column) keeps the stored value when the parameter is NULL, which is how an absent
// field leaves its column alone. A patch can therefore set notes to an empty string but cannot
// reset them to NULL; the full update can.
Connection repo_patch_connection(Storage& storage, const std::string& id, const ConnectionPatchData& patch) {
  std::optional<std::string> tags;
  if (patch.tags) tags = Json(*patch.tags).dump();
  // Keeps false apart from absent: false becomes 0, and COALESCE(0, favorite) stores 0, whereas an
  // absent value keeps what the row has.
  auto flag = [](const std::optional<bool>& value) -> std::optional<std::int64_t> {
    if (!value) return std::nullopt;
    return *value ? 1 : 0;
  };
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  auto updated = with_name_errors(patch.name, [&]() -> std::optional<Connection> {
    Statement update = db.prepare(
        "UPDATE connections SET name = COALESCE(?2, name), color = COALESCE(?3, color), "
        "icon = COALESCE(?4, icon), favorite = COALESCE(?5, favorite), read_only = COALESCE(?6, read_only), "
        "notes = COALESCE(?7, notes), tags = COALESCE(?8, tags), updated_at = ?9 WHERE id = ?1");
    update.bind(1, id)
        .bind_optional(2, patch.name)
        .bind_optional(3, patch.color)
        .bind_optional(4, patch.icon)
        .bind_optional(5, flag(patch.favorite))
        .bind_optional(6, flag(patch.read_only))
        .bind_optional(7, patch.notes)
        .bind_optional(8, tags)
        .bind(9, utc_datetime_to_rfc3339(utc_now()))
        .run();
    return find_by_id(db, id);
  });
  if (!updated) throw AppError::from_kind(AppErrorKind::CONN_002);
  tx.commit();
  return std::move(*updated);
}

bool repo_toggle_favorite(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  return with_sqlite_errors([&] {
    // The new value is computed from the stored one inside the UPDATE, so no separate read can go
    // stale. A 0 becomes 1 and anything else becomes 0.
    Statement update = db.prepare(
        "UPDATE connections SET favorite = CASE favorite WHEN 0 THEN 1 ELSE 0 END, updated_at = ?2 WHERE id "
        "= ?1");
    update.bind(1, id).bind(2, utc_datetime_to_rfc3339(utc_now())).run();
    // sqlite3_changes reports on the latest completed write of this database handle, so it must be
    // read under the same lock and before another write.
    return sqlite3_changes(db.handle()) > 0;
  });
}

void repo_move_connection(Storage& storage, const std::string& id, const std::optional<std::string>& group_id,
                          std::optional<std::int32_t> target) {
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  // Group and position change together in move_to_position, so the transaction keeps a failure
  // midway from leaving siblings half renumbered.
  with_sqlite_errors([&] { move_to_position(db, NewItemLevel::Connections, id, group_id, target); });
  tx.commit();
}

void repo_delete_connection(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  with_sqlite_errors([&] {
    // The siblings keep their order_index. The gap this leaves does no harm, since lists only sort
    // by that column.
    Statement stmt = db.prepare("DELETE FROM connections WHERE id = ?1");
    stmt.bind(1, id).run();
  });
  tx.commit();
}

}  // namespace quillmere
