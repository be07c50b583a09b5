#include "repositories/queries/folder_store.h"

#include <sqlite3.h>

#include <unordered_set>

#include "repositories/connections/catalogue_columns.h"
#include "repositories/history/history_insert.h"
#include "repositories/queries/saved_query_rows.h"

namespace quillmere {

namespace {

std::vector<QueryFolder> collect_folder_rows(Statement& statement) {
  std::vector<QueryFolder> folders;
  while (statement.step()) folders.push_back(query_folder_from_row(statement));
  return folders;
}

// The columns both writes share, from `first` on: name, parent_id, connection_id, position,
// expanded (an absent flag as 0), description, color, icon.
void bind_folder_columns(Statement& statement, int first, const QueryFolder& folder) {
  statement.bind(first, folder.name)
      .bind_optional(first + 1, folder.parent_id)
      .bind_optional(first + 2, folder.connection_id)
      .bind_optional(first + 3, widen_i32(folder.position))
      .bind(first + 4, std::int64_t{folder.expanded.value_or(false) ? 1 : 0})
      .bind_optional(first + 5, folder.description)
      .bind_optional(first + 6, folder.color)
      .bind_optional(first + 7, folder.icon);
}

std::vector<std::string> child_ids(const Storage::Lock& db, const std::string& id) {
  Statement statement = db.prepare("SELECT id FROM query_folders WHERE parent_id = ?1");
  statement.bind(1, id);
  std::vector<std::string> children;
  while (statement.step()) children.push_back(statement.text(0));
  return children;
}

}  // namespace

std::vector<QueryFolder> list_all_folders(const Storage::Lock& db) {
  return with_sqlite_errors([&] {
    Statement statement = db.prepare(QM_QUERY_FOLDER_SELECT "ORDER BY position, name");
    return collect_folder_rows(statement);
  });
}

std::vector<QueryFolder> list_folders_for_connection(const Storage::Lock& db,
                                                     const std::string& connection_id) {
  return with_sqlite_errors([&] {
    Statement statement = db.prepare(
        QM_QUERY_FOLDER_SELECT "WHERE connection_id = ?1 OR connection_id IS NULL ORDER BY position, name");
    statement.bind(1, connection_id);
    return collect_folder_rows(statement);
  });
}

std::optional<QueryFolder> find_folder(const Storage::Lock& db, const std::string& id) {
  return with_sqlite_errors([&]() -> std::optional<QueryFolder> {
    Statement statement = db.prepare(QM_QUERY_FOLDER_SELECT "WHERE id = ?1");
    statement.bind(1, id);
    if (!statement.step()) return std::nullopt;
    return query_folder_from_row(statement);
  });
}

void insert_folder_row(const Storage::Lock& db, const QueryFolder& folder) {
  with_sqlite_errors([&] {
    Statement statement = db.prepare(
        "INSERT INTO query_folders ( id, name, parent_id, connection_id, position, expanded, "
        "description, color, icon, created_at, updated_at ) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    statement.bind(1, folder.id);
    bind_folder_columns(statement, 2, folder);
    statement.bind(10, history_time_text(folder.created_at))
        .bind(11, history_time_text(folder.updated_at))
        .run();
  });
}

bool update_folder_row(const Storage::Lock& db, const QueryFolder& folder) {
  return with_sqlite_errors([&] {
    Statement statement = db.prepare(
        "UPDATE query_folders SET name = ?1, parent_id = ?2, connection_id = ?3, position = ?4, "
        "expanded = ?5, description = ?6, color = ?7, icon = ?8, updated_at = ?9 WHERE id = ?10");
    bind_folder_columns(statement, 1, folder);
    statement.bind(9, history_time_text(folder.updated_at)).bind(10, folder.id).run();
    return sqlite3_changes64(db.handle()) > 0;
  });
}

void set_folder_parent(const Storage::Lock& db, const std::string& id,
                       const std::optional<std::string>& parent_id, UtcDateTime now) {
  with_sqlite_errors([&] {
    Statement statement =
        db.prepare("UPDATE query_folders SET parent_id = ?2, updated_at = ?3 WHERE id = ?1");
    statement.bind(1, id).bind_optional(2, parent_id).bind(3, history_time_text(now)).run();
  });
}

void set_folder_expanded(const Storage::Lock& db, const std::string& id, bool expanded, UtcDateTime now) {
  with_sqlite_errors([&] {
    Statement statement = db.prepare("UPDATE query_folders SET expanded = ?2, updated_at = ?3 WHERE id = ?1");
    statement.bind(1, id).bind(2, std::int64_t{expanded ? 1 : 0}).bind(3, history_time_text(now)).run();
  });
}

void delete_folder_row(const Storage::Lock& db, const std::string& id) {
  with_sqlite_errors([&] {
    Statement statement = db.prepare("DELETE FROM query_folders WHERE id = ?1");
    statement.bind(1, id).run();
  });
}

std::vector<std::string> folder_subtree_ids(const Storage::Lock& db, const std::string& id) {
  return with_sqlite_errors([&] {
    // An explicit stack instead of recursion: the depth of a stored tree is not bounded.
    std::vector<std::string> order;
    std::unordered_set<std::string> visited{id};
    std::vector<std::string> pending{id};
    while (!pending.empty()) {
      std::string current = std::move(pending.back());
      pending.pop_back();
      std::vector<std::string> children = child_ids(db, current);
      order.push_back(std::move(current));
      // Pushed in reverse so the first child is walked first, as a recursive walk would.
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        if (visited.insert(*child).second) pending.push_back(std::move(*child));
      }
    }
    return order;
  });
}

bool folder_is_self_or_ancestor(const Storage::Lock& db, const std::string& folder_id,
                                const std::string& candidate) {
  return with_sqlite_errors([&] {
    std::unordered_set<std::string> visited;
    std::optional<std::string> current = candidate;
    while (current && visited.insert(*current).second) {
      if (*current == folder_id) return true;
      Statement statement = db.prepare("SELECT parent_id FROM query_folders WHERE id = ?1");
      statement.bind(1, *current);
      current = statement.step() ? statement.optional_text(0) : std::nullopt;
    }
    return false;
  });
}

}  // namespace quillmere
