#pragma once

#include <string>
#include <vector>

#include "domain/database/explain_result.h"
#include "domain/database/result_rows.h"
#include "support/json/json.h"

namespace quillmere {

// The plan result from the rows an EXPLAIN answered: for the JSON format the first cell as raw
// text and, when it has the expected shape, the plan tree; for the text format the first cell
// of every row joined by line feeds. Never fails: an unexpected shape gives no tree.
ExplainResult pg_explain_result_from_rows(const std::string& query, ExplainFormat format,
                                          const ResultRows& rows);

// One plan object of PostgreSQL's JSON plan and its "Plans", recursively.
PlanNode pg_plan_node_from_json(const Json& plan);

}  // namespace quillmere
