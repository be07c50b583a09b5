// Groups, and where connections and groups sit in the tree.
#include <fmt/format.h>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_close.h"
#include "repositories/connections/connection_repository.h"
#include "repositories/connections/connection_rows.h"
#include "repositories/connections/group_repository.h"
#include "services/connections/connection_service.h"
#include "services/connections/lifecycle_state.h"
#include "support/error/app_error.h"
#include "support/error/validation_errors.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

// Trimmed only for the test: a name of nothing but whitespace is refused, while the form itself is
// passed on with its spaces intact.
void check_group_name(const GroupFormData& form) {
  if (trim_unicode_whitespace(form.name).empty()) {
    throw AppError(AppErrorKind::VALID_004, "Group name cannot be empty");
  }
}

// An absent id and an empty one both mean the top level, so the callers below have a single case
// to test.
std::optional<std::string> level_of(const std::optional<std::string>& id) {
  if (!id || id->empty()) return std::nullopt;
  return id;
}

}  // namespace

ConnectionGroup ConnectionService::create_group(const GroupFormData& form) {
  check_group_name(form);
  return repo_create_group(*storage_, form);
}

ConnectionGroup ConnectionService::update_group(const std::string& id, const GroupFormData& form) {
  check_group_name(form);
  if (form.parent_id) {
    if (*form.parent_id == id) throw group_own_parent_error();
    // Keeps the tree free of cycles: with A above B above C, giving A the parent C would cut all
    // three off from the top level.
    if (repo_is_group_descendant(*storage_, id, *form.parent_id)) {
      throw group_under_descendant_error();
    }
  }
  return repo_update_group(*storage_, id, form);
}

std::vector<ConnectionGroup> ConnectionService::list_groups() { return repo_list_groups(*storage_); }

// Fills in only the group's own connections, each unsealed on its way out of the list.
std::optional<ConnectionGroup> ConnectionService::get_group(const std::string& id) {
  auto group = repo_find_group(*storage_, id);
  if (!group) return std::nullopt;
  for (auto& c : repo_list_connections_in_group(*storage_, id)) {
    group->connections.push_back(unseal_connection_lenient(cipher_, std::move(c)));
  }
  // Makes the child list present but empty; no groups below this one are read here.
  group->children.emplace();
  return group;
}

void ConnectionService::set_group_expanded(const std::string& id, bool expanded) {
  repo_set_group_expanded(*storage_, id, expanded);
}

void ConnectionService::move_group(const std::string& id, const std::optional<std::string>& target_parent_id,
                                   std::optional<std::int32_t> target_index) {
  // The group is looked up before its target, so an unknown group answers RES_005 even when the
  // parent is unknown too, which alone would answer RES_006.
  if (!repo_find_group(*storage_, id)) {
    throw AppError(AppErrorKind::RES_005, fmt::format("Group with id '{}' does not exist", id));
  }
  const auto parent = level_of(target_parent_id);
  if (parent) {
    if (!repo_find_group(*storage_, *parent)) {
      throw AppError(AppErrorKind::RES_006,
                     fmt::format("Target parent group with id '{}' does not exist", *parent));
    }
    if (*parent == id) throw group_own_parent_error();
    if (repo_is_group_descendant(*storage_, id, *parent)) {
      throw group_under_descendant_error();
    }
  }
  repo_move_group(*storage_, id, parent, target_index);
}

void ConnectionService::delete_group(const std::string& id) {
  // Read first, because the ids are needed again after the rows are gone.
  const auto connection_ids = repo_subtree_connection_ids(*storage_, id);
  // Lives until the function returns, so the marks cover the disconnects, the row deletion and the
  // pool cleanup, and are also cleared when one of these throws.
  const DeletingMarks marks(lifecycle_->connect_epochs, connection_ids);
  for (const auto& connection_id : connection_ids) disconnect_if_live(connection_id);
  repo_delete_group_subtree(*storage_, id);
  for (const auto& connection_id : connection_ids) pool_->forget_stored(connection_id);
}

void ConnectionService::move_to_group(const std::string& id,
                                      const std::optional<std::string>& target_group_id,
                                      std::optional<std::int32_t> position) {
  // No group means the top level, which needs no lookup.
  const auto group = level_of(target_group_id);
  if (group && !repo_find_group(*storage_, *group)) {
    throw AppError(AppErrorKind::RES_005, fmt::format("Target group with id '{}' does not exist", *group));
  }
  // Serves only as an existence check; the connection read here isn't used.
  if (!repo_get_connection_lenient(*storage_, cipher_, id)) {
    throw AppError(AppErrorKind::CONN_002, fmt::format("Connection with id '{}' does not exist", id));
  }
  repo_move_connection(*storage_, id, group, position);
}

void ConnectionService::remove(const std::string& id) {
  // Follows the order of delete_group for a single id: mark, disconnect, delete the row, then
  // clear the pool's entry.
  const DeletingMarks marks(lifecycle_->connect_epochs, {id});
  disconnect_if_live(id);
  repo_delete_connection(*storage_, id);
  // The pool would otherwise rebuild the deleted connection from its kept entry on the next use.
  pool_->forget_stored(id);
}

}  // namespace quillmere
