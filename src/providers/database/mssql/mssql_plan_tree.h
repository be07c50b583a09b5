#pragma once

#include <optional>
#include <string_view>

#include "domain/database/explain_result.h"

namespace quillmere {

// The operator tree of a showplan XML text, read from its RelOp elements only (not a general
// XML parser): the first RelOp with the RelOps nested directly in each node as its children.
// Labelled by PhysicalOp, else LogicalOp, else "Operator"; metrics "rows" (EstimateRows) and
// "cost" (EstimatedTotalSubtreeCost) as written. None when the text has no RelOp; malformed
// text never fails, an unterminated tag or element ends at the end of the text.
std::optional<PlanNode> mssql_plan_tree(std::string_view xml);

}  // namespace quillmere
