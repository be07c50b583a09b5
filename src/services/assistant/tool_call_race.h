#pragma once

#include <memory>

#include "services/assistant/tools/assistant_tool.h"
#include "support/json/json.h"

namespace quillmere {

class CancelToken;
struct ToolContext;

// Runs one tool call on a thread of its own and answers its outcome, or the cancelled failure
// (QUERY_002) when the tool has not come back shortly after `token` fired: a turn's cancel ends
// the turn within a second, whichever tool runs. A tool left running keeps the tool and the
// context alive and ends on its own: a read without a query id (a plan, the schema) at the core
// read's deadline, on the connection its lease holds. Throws only when no thread can be started.
ToolOutcome run_tool_until_cancelled(std::shared_ptr<const AssistantTool> tool, Json input,
                                     std::shared_ptr<const ToolContext> context, const CancelToken& token);

}  // namespace quillmere
