/*
 * Tells the model which database the workspace has selected, read straight from the context with
 * no port call and no arguments.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/schema_tools.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"

namespace quillmere {
namespace {

class GetCurrentDatabaseTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "get_current_database"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "Return the database the user is currently viewing in the workspace. Call this before "
        "`list_tables`, `list_collections` or `search_columns` when you want to confirm which database "
        "context you are in; most tools fall back to this value when their `database` argument is omitted. "
        "Returns `{ database: \"name\" }`, or `{ database: null }` when no database is selected (for "
        "example SQLite connections, or connections without a chosen database).",
        input_schema({})};
  }

  ToolOutcome execute(Json, const ToolContext& context) const override {
    // No call_port wrapper here, unlike the tools that query a server: the answer is built from
    // the context alone.
    Json result = Json::object();
    // Both branches are wrapped in Json so that they share one type and an unselected database
    // becomes a JSON null. The field is present either way, so the model can tell "none selected"
    // from a missing answer.
    result["database"] = context.database ? Json(*context.database) : Json(nullptr);
    return tool_success(std::move(result));
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> get_current_database_tool() {
  return std::make_shared<const GetCurrentDatabaseTool>();
}

}  // namespace quillmere
