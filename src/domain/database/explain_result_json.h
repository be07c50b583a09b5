#pragma once

#include "domain/database/explain_result.h"
#include "support/json/json.h"

namespace quillmere {

// An absent tree, an absent detail and empty metrics or children are left out.
Json write_plan_node_json(const PlanNode& node);
Json write_explain_result_json(const ExplainResult& result);

}  // namespace quillmere
