/*
 * Sorts payload groups so that a parent's new local id is known before its children need it.
 */
#include "services/transfer/group_order.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quillmere {

// The result points into `groups`, which must outlive it. For C (parent B), B (parent A), A, the
// first chain is C, B, A and is appended as A, B, C; the later turns of B and A add nothing.
std::vector<const ExportedGroup*> order_groups_parents_first(const std::vector<ExportedGroup>& groups) {
  std::unordered_map<std::string, const ExportedGroup*> by_id;
  for (const auto& g : groups) by_id.insert_or_assign(g.id, &g);
  std::unordered_set<std::string> visited;
  std::vector<const ExportedGroup*> out;
  out.reserve(groups.size());
  std::vector<const ExportedGroup*> chain;
  for (const auto& group : groups) {
    // The group and the ancestors not visited yet, child first; appended root first.
    const ExportedGroup* current = &group;
    while (current && visited.insert(current->id).second) {
      chain.push_back(current);
      const auto parent = current->parent_id ? by_id.find(*current->parent_id) : by_id.end();
      current = parent == by_id.end() ? nullptr : parent->second;
    }
    out.insert(out.end(), chain.rbegin(), chain.rend());
    chain.clear();
  }
  return out;
}

}  // namespace quillmere
