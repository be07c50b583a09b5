#include "tool_servers.h"

#include <nlohmann/json.hpp>

#include "services/services.h"

namespace quillmere::testing {

std::shared_ptr<const ToolContext> ToolServersTest::context_for(const std::string& connection_id,
                                                                std::optional<std::string> database,
                                                                DatabaseType kind) {
  const auto services = app_.handle().try_state<services::Services>();
  return tool_context_new(connection_id, std::move(database), kind, services->database, services->schemas);
}

ToolOutcome ToolServersTest::run(const ToolContext& context, const std::string& tool, Json input) {
  const ToolRegistry registry = assistant_tool_registry(context.kind);
  const AssistantTool* found = registry.find(tool);
  if (!found) {
    ADD_FAILURE() << tool << " is not offered for " << database_type_name(context.kind);
    return tool_failure("not offered");
  }
  return found->execute(std::move(input), context);
}

bool ToolServersTest::logged(const std::string& sql) const {
  for (const Json& entry : execution_log()) {
    if (entry.dump().find(Json(sql).dump()) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quillmere::testing
