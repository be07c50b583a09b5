/*
 * Stores connection groups as a tree held in parent_id links and turns rows into ConnectionGroup
 * records by column position. Functions that create, update, move or delete take the Storage lock,
 * open an immediate transaction, run their statements inside with_sqlite_errors and commit last,
 * so an exception leaves before the commit. Reads and the expanded flag need only the lock.
 * Subtree work goes down the tree through one recursive query, while the descendant check goes up
 * it one parent at a time.
 */
#include "repositories/connections/group_repository.h"

#include <set>

#include "repositories/connections/catalogue_columns.h"
#include "repositories/connections/catalogue_ordering.h"
#include "repositories/sqlite/transaction.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

// read_group_row reads these columns by index, so a column added, removed or moved here needs the
// same change there. The text has no trailing blank; whatever is appended must start with one.
#define QM_GROUP_COLUMNS                                                                                 \
  "SELECT id, name, description, parent_id, color, icon, expanded, order_index, created_at, updated_at " \
  "FROM connection_groups"

// The group's subtree, the group first and every group after its parent. UNION rather than UNION
// ALL: parent links that loop (written by an older version or by hand) still end the walk.
#define QM_GROUP_SUBTREE                                                           \
  "WITH RECURSIVE subtree(id) AS (SELECT id FROM connection_groups WHERE id = ?1 " \
  "UNION SELECT g.id FROM connection_groups g JOIN subtree s ON g.parent_id = s.id) "

ConnectionGroup read_group_row(const Statement& row) {
  ConnectionGroup g;
  g.id = row.text(0);
  g.name = row.text(1);
  g.description = row.optional_text(2);
  g.parent_id = row.optional_text(3);
  g.color = row.optional_text(4);
  g.icon = row.optional_text(5);
  g.expanded = read_bool_column(row, 6);
  g.order = read_i32_column(row, 7);
  g.created_at = read_datetime_column(row, 8);
  g.updated_at = read_datetime_column(row, 9);
  return g;
}

// Works under a lock the caller already holds, which lets repo_update_group read its row back
// inside its own transaction.
std::optional<ConnectionGroup> find_group_locked(const Storage::Lock& db, const std::string& id) {
  Statement stmt = db.prepare(QM_GROUP_COLUMNS " WHERE id = ?1");
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  return read_group_row(stmt);
}

// Serves groups and connections alike: `sql` must take the group id as ?1 and answer a text id in
// column 0. The order of the rows is kept, and the deletion relies on it.
std::vector<std::string> subtree_ids(const Storage::Lock& db, const std::string& id, const char* sql) {
  Statement stmt = db.prepare(sql);
  stmt.bind(1, id);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

}  // namespace

ConnectionGroup repo_create_group(Storage& storage, const GroupFormData& form) {
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  const UtcDateTime now = utc_now();
  ConnectionGroup group;
  group.id = random_uuid_v4();
  with_sqlite_errors([&] {
    // Only an absent order asks for the next index; an explicit 0 is kept. The lookup runs inside
    // the immediate transaction, so no other writer can add a sibling between it and the insert.
    group.order = form.order ? *form.order : next_order_index(db, NewItemLevel::Groups, form.parent_id);
    const std::string stamp = utc_datetime_to_rfc3339(now);
    Statement insert = db.prepare(
        "INSERT INTO connection_groups (id, name, description, parent_id, color, icon, expanded, "
        "order_index, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    // Parameter 7 stores a new group as collapsed. Both timestamps take the same stamp, so
    // created_at equals updated_at until the first update.
    insert.bind(1, group.id)
        .bind(2, form.name)
        .bind_optional(3, form.description)
        .bind_optional(4, form.parent_id)
        .bind_optional(5, form.color)
        .bind_optional(6, form.icon)
        .bind(7, std::int64_t{0})
        .bind(8, std::int64_t{group.order})
        .bind(9, stamp)
        .bind(10, stamp)
        .run();
  });
  tx.commit();
  // Filled from the form once the commit has succeeded, without a second read of the row.
  group.name = form.name;
  group.description = form.description;
  group.parent_id = form.parent_id;
  group.color = form.color;
  group.icon = form.icon;
  group.created_at = group.updated_at = now;
  return group;
}

ConnectionGroup repo_update_group(Storage& storage, const std::string& id, const GroupFormData& form) {
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  const std::string stamp = utc_datetime_to_rfc3339(utc_now());
  auto group = with_sqlite_errors([&] {
    Statement update = db.prepare(
        "UPDATE connection_groups SET name = ?2, description = ?3, parent_id = ?4, color = ?5, icon = ?6, "
        "order_index = ?7, updated_at = ?8 WHERE id = ?1");
    update.bind(1, id)
        .bind(2, form.name)
        .bind_optional(3, form.description)
        .bind_optional(4, form.parent_id)
        .bind_optional(5, form.color)
        .bind_optional(6, form.icon)
        .bind(7, std::int64_t{form.order.value_or(0)})
        .bind(8, stamp)
        .run();
    // Columns the form does not carry, such as expanded and created_at, are only known from the
    // stored row, so it is read back before the commit.
    return find_group_locked(db, id);
  });
  // An UPDATE that matches no row is not an SQLite error; the empty read-back is what reveals an
  // unknown id. Throwing here skips the commit.
  if (!group) throw AppError(AppErrorKind::RES_001, "Group not found");
  tx.commit();
  return *group;
}

std::vector<ConnectionGroup> repo_list_groups(Storage& storage) {
  auto db = storage.lock();
  return with_sqlite_errors([&] {
    Statement stmt = db.prepare(QM_GROUP_COLUMNS " ORDER BY order_index");
    std::vector<ConnectionGroup> out;
    while (stmt.step()) out.push_back(read_group_row(stmt));
    return out;
  });
}

std::optional<ConnectionGroup> repo_find_group(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  return with_sqlite_errors([&] { return find_group_locked(db, id); });
}

// Climbs from `start` and compares each parent with `group`. With C under B under A, asking for
// group A and start C reads parent B, then parent A, and answers true. `start` itself is not
// compared, so equal ids give false unless a loop leads back to them.
bool repo_is_group_descendant(Storage& storage, const std::string& group, const std::string& start) {
  std::set<std::string> visited;
  std::string current = start;
  // insert reports false for an id seen before, which ends the walk on looping links.
  while (visited.insert(current).second) {
    std::optional<std::string> parent;
    {
      // The inner block releases the lock after each lookup, before the next turn takes it again.
      auto db = storage.lock();
      const bool found = with_sqlite_errors([&] {
        Statement stmt = db.prepare("SELECT parent_id FROM connection_groups WHERE id = ?1");
        stmt.bind(1, current);
        if (!stmt.step()) return false;
        parent = stmt.optional_text(0);
        return true;
      });
      // A missing row and a root group both end the climb with false; `found` only tells them
      // apart.
      if (!found) return false;
    }
    if (!parent) return false;
    if (*parent == group) return true;
    current = *parent;
  }
  return false;
}

void repo_set_group_expanded(Storage& storage, const std::string& id, bool expanded) {
  auto db = storage.lock();
  with_sqlite_errors([&] {
    // A single statement needs no explicit transaction. updated_at stays as it was, so opening or
    // closing a group does not count as an edit.
    Statement stmt = db.prepare("UPDATE connection_groups SET expanded = ?2 WHERE id = ?1");
    stmt.bind(1, id).bind(2, std::int64_t{expanded ? 1 : 0}).run();
  });
}

void repo_move_group(Storage& storage, const std::string& id, const std::optional<std::string>& parent,
                     std::optional<std::int32_t> target) {
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  // Parent and position are settled together by move_to_position; the surrounding transaction
  // keeps its writes all or none.
  with_sqlite_errors([&] { move_to_position(db, NewItemLevel::Groups, id, parent, target); });
  tx.commit();
}

std::vector<std::string> repo_subtree_connection_ids(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  return with_sqlite_errors([&] {
    return subtree_ids(db, id,
                       QM_GROUP_SUBTREE "SELECT c.id FROM connections c JOIN subtree s ON c.group_id = s.id");
  });
}

void repo_delete_group_subtree(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  Transaction tx(db, TransactionMode::Immediate);
  with_sqlite_errors([&] {
    // The full list is read before the first delete, because the walk depends on the parent links
    // that the deletes remove.
    const auto groups = subtree_ids(db, id, QM_GROUP_SUBTREE "SELECT id FROM subtree");
    // Connections go explicitly first, so the SET NULL rule never moves one of them to the root.
    for (const auto& group : groups) {
      Statement stmt = db.prepare("DELETE FROM connections WHERE group_id = ?1");
      stmt.bind(1, group).run();
    }
    // Parents come first in the list, so the reverse order removes children before them: A, B, C
    // with C under B under A is deleted as C, B, A.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      Statement stmt = db.prepare("DELETE FROM connection_groups WHERE id = ?1");
      stmt.bind(1, *it).run();
    }
  });
  tx.commit();
}

}  // namespace quillmere
