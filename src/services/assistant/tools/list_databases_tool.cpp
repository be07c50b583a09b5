/*
 * Lists the databases the schema reader finds on the connection and adds the one selected in the
 * context, so that the model can choose a target for later calls.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/schema_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"

namespace quillmere {
namespace {

class ListDatabasesTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "list_databases"; }

  ToolDefinition definition() const override {
    return {std::string(name()),
            "List databases on the current connection. PostgreSQL / MySQL host multiple databases; SQLite "
            "returns one entry (the file). Use BEFORE list_tables when you don't already know the target "
            "database \u2014 the model can then pass the chosen name as `list_tables(database = ...)`.",
            input_schema({})};
  }

  ToolOutcome execute(Json, const ToolContext& context) const override {
    return call_port("list_databases failed", [&] {
      // Only the connection id is passed, since the question concerns the whole connection and not
      // the selected database.
      const std::vector<std::string> names = context.schema_reader->list_databases(context.connection_id);
      Json result = Json::object();
      result["databases"] = names;
      result["count"] = names.size();
      // Taken from the context without checking that it appears in the list above. It is a JSON
      // null when nothing is selected, so the field is present in both cases.
      result["default"] = context.database ? Json(*context.database) : Json(nullptr);
      return tool_success(std::move(result));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> list_databases_tool() {
  return std::make_shared<const ListDatabasesTool>();
}

}  // namespace quillmere
