/*
 * Runs the SQL of the query_folders table under a lock the caller already holds, and opens no
 * transaction of its own. Reads and writes pass through the shared read_rows, read_row and
 * run_write helpers, which prepare, bind and translate SQLite errors. Two walks follow the parent
 * links, one down to collect a subtree and one up to detect a cycle before a move, and both
 * remember visited ids so that looping links end.
 */
#include "repositories/queries/folder_store.h"

#include <unordered_set>

#include "repositories/history/history_insert.h"
#include "repositories/queries/query_table_rows.h"
#include "repositories/queries/saved_query_rows.h"

namespace quillmere {

namespace {

// The columns both writes share, from `first` on: name, parent_id, connection_id, position,
// expanded (an absent flag as 0), description, color, icon.
void bind_folder_columns(Statement& statement, int first, const QueryFolder& folder) {
  // Fills eight consecutive parameters, so both statements must name these columns in this order.
  // The insert starts at 2 and fills 2 to 9, leaving 10 and 11 for the timestamps; the update
  // starts at 1 and fills 1 to 8, leaving 9 and 10.
  statement.bind(first, folder.name)
      .bind_optional(first + 1, folder.parent_id)
      .bind_optional(first + 2, folder.connection_id)
      .bind_optional(first + 3, widen_i32(folder.position))
      .bind(first + 4, std::int64_t{folder.expanded.value_or(false) ? 1 : 0})
      .bind_optional(first + 5, folder.description)
      .bind_optional(first + 6, folder.color)
      .bind_optional(first + 7, folder.icon);
}

// A named function, since read_rows and read_row deduce the row type from a function pointer,
// which a lambda does not offer.
std::string id_column(const Statement& row) { return row.text(0); }
std::optional<std::string> parent_column(const Statement& row) { return row.optional_text(0); }

}  // namespace

std::vector<QueryFolder> list_all_folders(const Storage::Lock& db) {
  return read_rows(db, QM_QUERY_FOLDER_SELECT "ORDER BY position, name", &query_folder_from_row);
}

std::vector<QueryFolder> list_folders_for_connection(const Storage::Lock& db,
                                                     const std::string& connection_id) {
  // Folders without a connection need their own IS NULL test, because comparing NULL with ?1 is
  // never true.
  return read_rows(
      db, QM_QUERY_FOLDER_SELECT "WHERE connection_id = ?1 OR connection_id IS NULL ORDER BY position, name",
      &query_folder_from_row, [&](Statement& s) { s.bind(1, connection_id); });
}

std::optional<QueryFolder> find_folder(const Storage::Lock& db, const std::string& id) {
  return read_row(db, QM_QUERY_FOLDER_SELECT "WHERE id = ?1", &query_folder_from_row,
                  [&](Statement& s) { s.bind(1, id); });
}

void insert_folder_row(const Storage::Lock& db, const QueryFolder& folder) {
  run_write(db,
            "INSERT INTO query_folders ( id, name, parent_id, connection_id, position, expanded, "
            "description, color, icon, created_at, updated_at ) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            [&](Statement& s) {
              s.bind(1, folder.id);
              bind_folder_columns(s, 2, folder);
              s.bind(10, history_time_text(folder.created_at)).bind(11, history_time_text(folder.updated_at));
            });
}

bool update_folder_row(const Storage::Lock& db, const QueryFolder& folder) {
  // SQLite counts matched rows even when the new values equal the old ones, so saving an unchanged
  // folder still answers true.
  return run_write(db,
                   "UPDATE query_folders SET name = ?1, parent_id = ?2, connection_id = ?3, position = ?4, "
                   "expanded = ?5, description = ?6, color = ?7, icon = ?8, updated_at = ?9 WHERE id = ?10",
                   [&](Statement& s) {
                     bind_folder_columns(s, 1, folder);
                     s.bind(9, history_time_text(folder.updated_at)).bind(10, folder.id);
                   }) > 0;
}

void set_folder_parent(const Storage::Lock& db, const std::string& id,
                       const std::optional<std::string>& parent_id, UtcDateTime now) {
  // An absent parent_id is bound as NULL and makes the folder a top-level one. No cycle test
  // happens here; folder_is_self_or_ancestor answers that question beforehand.
  run_write(db, "UPDATE query_folders SET parent_id = ?2, updated_at = ?3 WHERE id = ?1",
            [&](Statement& s) { s.bind(1, id).bind_optional(2, parent_id).bind(3, history_time_text(now)); });
}

void set_folder_expanded(const Storage::Lock& db, const std::string& id, bool expanded, UtcDateTime now) {
  // Unlike the expanded flag of connection groups, this change also renews updated_at.
  run_write(db, "UPDATE query_folders SET expanded = ?2, updated_at = ?3 WHERE id = ?1", [&](Statement& s) {
    s.bind(1, id).bind(2, std::int64_t{expanded ? 1 : 0}).bind(3, history_time_text(now));
  });
}

void delete_folder_row(const Storage::Lock& db, const std::string& id) {
  run_write(db, "DELETE FROM query_folders WHERE id = ?1", [&](Statement& s) { s.bind(1, id); });
}

// With B and C under A, and D under B, A is taken first and C, then B are pushed; B comes off next
// and pushes D, giving A, B, D, C. The id is not looked up, so an unknown one answers just itself.
std::vector<std::string> folder_subtree_ids(const Storage::Lock& db, const std::string& id) {
  // An explicit stack instead of recursion: the depth of a stored tree is not bounded.
  std::vector<std::string> order;
  // Seeded with the starting id, so a link that loops back to it is not walked again.
  std::unordered_set<std::string> visited{id};
  std::vector<std::string> pending{id};
  while (!pending.empty()) {
    // Moved out before pop_back, which destroys the element.
    std::string current = std::move(pending.back());
    pending.pop_back();
    // The children are read before `current` is moved into `order`, because the query binds it by
    // reference.
    std::vector<std::string> children = read_rows(db, "SELECT id FROM query_folders WHERE parent_id = ?1",
                                                  &id_column, [&](Statement& s) { s.bind(1, current); });
    order.push_back(std::move(current));
    // Pushed in reverse so the first child is walked first, as a recursive walk would.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (visited.insert(*child).second) pending.push_back(std::move(*child));
    }
  }
  return order;
}

bool folder_is_self_or_ancestor(const Storage::Lock& db, const std::string& folder_id,
                                const std::string& candidate) {
  std::unordered_set<std::string> visited;
  std::optional<std::string> current = candidate;
  // Ends at a top-level folder, or at an id already visited when the stored links loop.
  while (current && visited.insert(*current).second) {
    // Compared before climbing, so a folder proposed as its own parent is caught on the first
    // turn. With C under B under A, folder A and candidate C compare C, B, then A, and answer
    // true.
    if (*current == folder_id) return true;
    // read_row answers an optional around an optional: the outer one is empty when no row has the
    // id, the inner one when the parent is NULL. value_or folds both into an empty `current`,
    // which stops the loop.
    current =
        read_row(db, "SELECT parent_id FROM query_folders WHERE id = ?1", &parent_column, [&](Statement& s) {
          s.bind(1, *current);
        }).value_or(std::nullopt);
  }
  return false;
}

}  // namespace quillmere
