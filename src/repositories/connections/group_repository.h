#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection_forms.h"
#include "domain/connections/connection_group.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// The connection_groups table. Every operation takes the Storage lock itself and throws AppError
// (SQLite failures as SYS_004, a failed BEGIN or COMMIT as TX_002 or TX_003).

// Inserts a new root or child group (order: the form's, else after its last sibling group).
ConnectionGroup repo_create_group(Storage& storage, const GroupFormData& form);
// Rewrites every form field of the group (an absent order stores 0) and returns the stored row;
// RES_001 "Group not found" when no group has the id.
ConnectionGroup repo_update_group(Storage& storage, const std::string& id, const GroupFormData& form);
// Every group, ascending order_index; empty connections, no children.
std::vector<ConnectionGroup> repo_list_groups(Storage& storage);
// One group without its connections.
std::optional<ConnectionGroup> repo_find_group(Storage& storage, const std::string& id);
// Whether `start` lies inside the subtree of `group`, following parent links of the group table
// only; a loop in the stored links ends the walk with false.
bool repo_is_group_descendant(Storage& storage, const std::string& group, const std::string& start);
// Sets the flag; an unknown id changes nothing.
void repo_set_group_expanded(Storage& storage, const std::string& id, bool expanded);
// Moves the group under `parent` (none: the root) at `target` among its new siblings.
void repo_move_group(Storage& storage, const std::string& id, const std::optional<std::string>& parent,
                     std::optional<std::int32_t> target);
// The ids of the connections in the group's subtree (the group included).
std::vector<std::string> repo_subtree_connection_ids(Storage& storage, const std::string& id);
// Deletes the group's subtree with its connections in one transaction; an unknown id deletes nothing.
void repo_delete_group_subtree(Storage& storage, const std::string& id);

}  // namespace quillmere
