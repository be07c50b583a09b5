/*
 * Builds the two outcome forms the tools return, pairing each kind of content with its error flag.
 */
#include "services/assistant/tools/assistant_tool.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace quillmere {

ToolOutcome tool_failure(std::string message) { return {ToolResultText{std::move(message)}, true}; }

ToolOutcome tool_success(Json value) { return {ToolResultJson{std::move(value)}, false}; }

}  // namespace quillmere
