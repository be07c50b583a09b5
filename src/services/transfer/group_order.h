#pragma once

#include <vector>

#include "services/transfer/import_payload.h"

namespace quillmere {

// The payload groups with every parent that is in the payload before its children, payload order
// otherwise; a group whose id repeats an earlier one is dropped (for lookups by parent id the later
// one counts). Iterative, so a crafted file with a very deep parent chain cannot exhaust the stack;
// a loop in the parent links ends at the first group met twice.
std::vector<const ExportedGroup*> order_groups_parents_first(const std::vector<ExportedGroup>& groups);

}  // namespace quillmere
