#pragma once

#include <memory>

#include "services/assistant/tools/assistant_tool.h"

namespace quillmere {

// The tools of the SQL kinds that reach data: a statement run and a plan, both passed through the
// dialect's statement validator first, and the distinct values of one column.
std::shared_ptr<const AssistantTool> execute_statement_tool();
std::shared_ptr<const AssistantTool> explain_statement_tool();
std::shared_ptr<const AssistantTool> get_sample_values_tool();

}  // namespace quillmere
