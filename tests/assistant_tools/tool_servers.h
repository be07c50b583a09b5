#pragma once

#include <memory>
#include <optional>
#include <string>

#include "browsing/browsing_app.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_registry.h"

namespace quillmere::testing {

// The program's wiring in process with the tool context a chat turn would build over its real
// services, for a connection made through the connect flow.
class ToolServersTest : public BrowsingApp {
 protected:
  std::shared_ptr<const ToolContext> context_for(const std::string& connection_id,
                                                 std::optional<std::string> database, DatabaseType kind);
  // Runs the named tool of the kind's registry, as the turn loop does.
  ToolOutcome run(const ToolContext& context, const std::string& tool, Json input);
  // Whether the execute path logged a run of exactly this statement.
  bool logged(const std::string& sql) const;
};

}  // namespace quillmere::testing
