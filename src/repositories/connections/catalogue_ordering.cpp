/*
 * Orders connections and groups by spaced numbers, so that most moves need to write only the moved
 * row. A move reads the other items of the level, derives a value from the neighbours at the
 * target, writes it, and then respaces the level if gaps or range demand it. The root level mixes
 * connections and groups in one sequence, while inside a group each kind has its own. Appending a
 * new item takes a separate path that looks at one table only.
 */
#include "repositories/connections/catalogue_ordering.h"

#include <algorithm>
#include <limits>

#include "repositories/sqlite/sqlite_error.h"
#include "repositories/sqlite/sqlite_statement.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

namespace {

// Held in 64 bits so that order values are compared before they are narrowed.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

std::vector<OrderedSibling> read_siblings(Statement& stmt) {
  // A NULL order value counts as 0.
  std::vector<OrderedSibling> out;
  while (stmt.step()) out.push_back({stmt.text(0), stmt.optional_int64(1).value_or(0)});
  return out;
}

// Order values are read from the file, where another writer may have left any 64-bit value: the
// arithmetic on them is held at the ends of the range instead of overflowing. A value that far out
// lies outside the 32-bit range, so the level is renumbered.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // end was passed.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // The direction is reversed here: subtracting a negative number can only overflow upwards.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// (a + b) / 2 rounded toward zero, without overflow: a sum can overflow only when both have one sign.
std::int64_t midpoint_toward_zero(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum / 2;
  // Halves each value first, then adds back what the two remainders make together. With small
  // numbers, 7 and 5 give 3 + 2 + (1 + 1) / 2 = 6.
  return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

// Must stay stable: root_siblings relies on it to keep connections ahead of groups with equal
// values, and renumber_siblings to keep the moved item behind its equals.
void sort_by_order(std::vector<OrderedSibling>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const OrderedSibling& a, const OrderedSibling& b) { return a.order < b.order; });
}

}  // namespace

std::int64_t order_index_for_position(const std::vector<OrderedSibling>& siblings, std::int64_t current,
                                      std::optional<std::int32_t> target) {
  const auto n = static_cast<std::int64_t>(siblings.size());
  auto after_last = [&] { return n == 0 ? kOrderStep : saturating_add(siblings.back().order, kOrderStep); };
  if (!target) return after_last();
  const std::int64_t t = *target;
  // The item's present place is the number of siblings with a smaller value. The target is a slot
  // in the list that still contains the item, so when moving down one is subtracted to get an
  // index among the siblings. Take siblings at 100, 200, 300 and the item at 150: its place is 1,
  // target 3 becomes index 2, and the result is 250, between 200 and 300. Target 2 becomes index 1
  // and gives 150 again, so the item stays put.
  const auto pos = static_cast<std::int64_t>(std::count_if(
      siblings.begin(), siblings.end(), [&](const OrderedSibling& s) { return s.order < current; }));
  // A negative target counts as larger than every count.
  const std::int64_t a = (t < 0 || pos < t) ? t - 1 : t;
  // Before the first sibling: a front value of 100 gives 0, which needs_renumbering then rejects
  // as below 10.
  if (a == 0) return n == 0 ? kOrderStep : saturating_sub(siblings.front().order, kOrderStep);
  // Only these indexes have a neighbour on both sides. Negative ones and those past the end fall
  // through to the last place.
  if (a > 0 && a < n) {
    return midpoint_toward_zero(siblings[a - 1].order, siblings[a].order);
  }
  return after_last();
}

bool needs_renumbering(const std::vector<OrderedSibling>& siblings, std::int64_t new_order) {
  // The comparison needs 64 bits, as new_order may lie past the 32-bit range.
  if (new_order < 10 || new_order > kMax32) return true;
  for (std::size_t i = 1; i < siblings.size(); ++i) {
    // Only gaps between siblings are tested, not the distance to the new value. Siblings at 100
    // and 110 pass and the item gets 105; a later move that finds 100 and 105 among its siblings
    // renumbers the level.
    const std::int64_t gap = saturating_sub(siblings[i].order, siblings[i - 1].order);
    if (gap <= 9 && gap >= -9) return true;
  }
  return false;
}

void renumber_siblings(const Storage::Lock& db, const std::vector<OrderedSibling>& siblings,
                       const std::string& moved_id, std::int64_t new_order) {
  if (!needs_renumbering(siblings, new_order)) return;
  std::vector<OrderedSibling> level = siblings;
  // Appended last, then placed by the stable sort. Siblings at 100 and 105 with the moved item at
  // 102 become 100, 300 and 200 for the item.
  level.push_back({moved_id, new_order});
  sort_by_order(level);
  std::int64_t value = 0;
  for (const auto& entry : level) {
    value += kOrderStep;
    // A sibling does not record its table, and the root level holds both kinds, so each id is
    // looked up in connections first and otherwise treated as a group.
    Statement count = db.prepare("SELECT COUNT(*) FROM connections WHERE id = ?1");
    count.bind(1, entry.id).step_row();
    const bool is_connection = count.int64(0) > 0;
    Statement update =
        db.prepare(is_connection ? "UPDATE connections SET order_index = ?2 WHERE id = ?1"
                                 : "UPDATE connection_groups SET order_index = ?2 WHERE id = ?1");
    update.bind(1, entry.id).bind(2, value).run();
  }
}

std::vector<OrderedSibling> root_siblings(const Storage::Lock& db, const std::string& except_connection,
                                          const std::string& except_group) {
  Statement connections = db.prepare(
      "SELECT id, order_index FROM connections WHERE group_id IS NULL AND id != ?1 ORDER BY order_index");
  connections.bind(1, except_connection);
  std::vector<OrderedSibling> out = read_siblings(connections);
  Statement groups = db.prepare(
      "SELECT id, order_index FROM connection_groups WHERE parent_id IS NULL AND id != ?1 ORDER BY "
      "order_index");
  groups.bind(1, except_group);
  // Groups are added after the connections, and the stable sort keeps that order among equal
  // values.
  for (auto& g : read_siblings(groups)) out.push_back(std::move(g));
  sort_by_order(out);
  return out;
}

// Covers only the groups under this parent; the connections inside it are a separate sequence,
// read by group_connection_siblings.
std::vector<OrderedSibling> child_group_siblings(const Storage::Lock& db, const std::string& parent_id,
                                                 const std::string& except_group) {
  Statement stmt = db.prepare(
      "SELECT id, order_index FROM connection_groups WHERE parent_id = ?1 AND id != ?2 ORDER BY order_index");
  stmt.bind(1, parent_id).bind(2, except_group);
  return read_siblings(stmt);
}

std::vector<OrderedSibling> group_connection_siblings(const Storage::Lock& db, const std::string& group_id,
                                                      const std::string& except_connection) {
  Statement stmt = db.prepare(
      "SELECT id, order_index FROM connections WHERE group_id = ?1 AND id != ?2 ORDER BY order_index");
  stmt.bind(1, group_id).bind(2, except_connection);
  return read_siblings(stmt);
}

std::int32_t next_order_index(const Storage::Lock& db, NewItemLevel kind,
                              const std::optional<std::string>& level) {
  const bool groups = kind == NewItemLevel::Groups;
  // IS also matches NULL, where = would match nothing, so an empty level selects the root items.
  // The -100 default makes the first item 0, while a highest value of 300 gives 400.
  Statement highest = db.prepare(
      groups ? "SELECT COALESCE(MAX(order_index), -100) FROM connection_groups WHERE parent_id IS ?1"
             : "SELECT COALESCE(MAX(order_index), -100) FROM connections WHERE group_id IS ?1");
  highest.bind_optional(1, level).step_row();
  const std::int64_t next = saturating_add(highest.int64(0), kOrderStep);
  if (next <= kMax32 && next >= kMin32) return static_cast<std::int32_t>(next);
  // The level ran out of room at the top: space it again from 100 and append after it.
  Statement rows = db.prepare(
      groups ? "SELECT id, order_index FROM connection_groups WHERE parent_id IS ?1 ORDER BY order_index"
             : "SELECT id, order_index FROM connections WHERE group_id IS ?1 ORDER BY order_index");
  rows.bind_optional(1, level);
  // Three existing rows become 100, 200 and 300, and the new item gets 400. Equal values have no
  // fixed order between them here.
  std::int64_t value = 0;
  for (const auto& row : read_siblings(rows)) {
    value += kOrderStep;
    Statement update = db.prepare(groups ? "UPDATE connection_groups SET order_index = ?2 WHERE id = ?1"
                                         : "UPDATE connections SET order_index = ?2 WHERE id = ?1");
    update.bind(1, row.id).bind(2, value).run();
  }
  return static_cast<std::int32_t>(value + kOrderStep);
}

void move_to_position(const Storage::Lock& db, NewItemLevel kind, const std::string& id,
                      const std::optional<std::string>& level, std::optional<std::int32_t> target) {
  const bool groups = kind == NewItemLevel::Groups;
  // The moved item is left out of its own siblings; otherwise it could be taken as its own
  // neighbour.
  const auto siblings = groups
                            ? (level ? child_group_siblings(db, *level, id) : root_siblings(db, "", id))
                            : (level ? group_connection_siblings(db, *level, id) : root_siblings(db, id, ""));
  // Needed only to tell a move down from a move up, so it is not read when the item goes last.
  std::int64_t current = 0;
  if (target) {
    try {
      Statement stmt = db.prepare(groups ? "SELECT order_index FROM connection_groups WHERE id = ?1"
                                         : "SELECT order_index FROM connections WHERE id = ?1");
      stmt.bind(1, id).step_row();
      current = stmt.int64(0);
    } catch (const SqliteError&) {
      current = 0;  // an unreadable current value counts as the first place
    }
  }
  const std::int64_t order = order_index_for_position(siblings, current, target);
  Statement update = db.prepare(
      groups ? "UPDATE connection_groups SET parent_id = ?2, order_index = ?3, updated_at = ?4 WHERE id = ?1"
             : "UPDATE connections SET group_id = ?2, order_index = ?3, updated_at = ?4 WHERE id = ?1");
  // An empty level writes NULL, which puts the item at the root. The value may still be out of
  // range at this point.
  update.bind(1, id).bind_optional(2, level).bind(3, order).bind(4, utc_datetime_to_rfc3339(utc_now())).run();
  // Has to follow the update: it may give the moved row a new value as well, which a later write
  // of `order` would undo.
  renumber_siblings(db, siblings, id, order);
}

}  // namespace quillmere
