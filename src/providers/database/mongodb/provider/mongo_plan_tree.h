#pragma once

#include <optional>

#include "domain/database/explain_result.h"
#include "support/json/json.h"

namespace quillmere {

// The plan tree of an explain reply (relaxed Extended JSON): its executionStats' stages, else
// the planner's winning plan, else an aggregation's stage list; none without any of them.
std::optional<PlanNode> explain_plan_tree(const Json& reply);

// One plan stage: its `stage` as the label, "index: {}" and the direction as the detail, the
// returned, ms, keys and docs figures as whole numbers, the input stages as children.
PlanNode plan_node_from_stage(const Json& stage);

}  // namespace quillmere
