#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repositories/sqlite/storage.h"

namespace quillmere {

// The catalogue's spaced ordering: neighbours 100 apart, a move between two takes their midpoint.
inline constexpr std::int64_t kOrderStep = 100;

struct OrderedSibling {
  std::string id;
  std::int64_t order = 0;
};

// The new order value of an item moved among `siblings` (sorted ascending, without the item) from
// its current value `current` to `target` (none: after the last). Computed in 64 bits: the value may
// leave the 32-bit range, which `renumber_siblings` then repairs.
std::int64_t order_index_for_position(const std::vector<OrderedSibling>& siblings, std::int64_t current,
                                      std::optional<std::int32_t> target);

// Whether the level must be spaced again: the new value is below 10 or outside the 32-bit range, or
// two adjacent siblings lie 9 or less apart.
bool needs_renumbering(const std::vector<OrderedSibling>& siblings, std::int64_t new_order);

// When the level needs it, rewrites it as 100, 200, 300, ... (the moved item after siblings of equal
// value), connections through `connections` and groups through `connection_groups`, updated_at
// untouched. Runs inside the caller's transaction. Throws SqliteError.
void renumber_siblings(const Storage::Lock& db, const std::vector<OrderedSibling>& siblings,
                       const std::string& moved_id, std::int64_t new_order);

// The sibling lists of a level, each sorted ascending by order value.
// Root: ungrouped connections then root groups, merged with connections first among equal values.
std::vector<OrderedSibling> root_siblings(const Storage::Lock& db, const std::string& except_connection,
                                          const std::string& except_group);
std::vector<OrderedSibling> child_group_siblings(const Storage::Lock& db, const std::string& parent_id,
                                                 const std::string& except_group);
std::vector<OrderedSibling> group_connection_siblings(const Storage::Lock& db, const std::string& group_id,
                                                      const std::string& except_connection);

// The levels a new item is appended to or an item moved within: the connections of one group (none:
// the ungrouped ones), or the groups under one parent (none: the root groups).
enum class NewItemLevel { Connections, Groups };

// Moves item `id` into `level` (its group, or its parent group) at position `target` among the
// level's other items (none: after the last), updated_at set, the level renumbered when it needs it.
// Runs inside the caller's transaction. Throws SqliteError.
void move_to_position(const Storage::Lock& db, NewItemLevel kind, const std::string& id,
                      const std::optional<std::string>& level, std::optional<std::int32_t> target);

// The order value for a new item at the end of a level: its highest value plus 100, or 0 when the
// level is empty. Renumbers that level first when the value would leave the 32-bit range. Runs
// inside the caller's transaction. Throws SqliteError.
std::int32_t next_order_index(const Storage::Lock& db, NewItemLevel kind,
                              const std::optional<std::string>& level);

}  // namespace quillmere
