#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ai/chat_message.h"
#include "domain/database/database_type.h"
#include "services/assistant/tools/assistant_tool.h"

namespace quillmere {

// The tools offered to one chat turn by name. Iteration runs in byte order of the names (a
// prefix before its longer texts), whatever the order of registration; that is the order of the
// definitions sent to the provider. Immutable once built, so any task may read it.
class ToolRegistry {
 public:
  using Map = std::map<std::string, std::shared_ptr<const AssistantTool>, std::less<>>;

  // Keyed by a copy of the tool's name; a tool already under that name is replaced.
  void register_tool(std::shared_ptr<const AssistantTool> tool);

  // The tool of exactly that name, or null.
  const AssistantTool* find(std::string_view name) const;
  // The same, shared: for a call that may outlive the registry.
  std::shared_ptr<const AssistantTool> find_shared(std::string_view name) const;
  // Every tool's definition, in name order.
  std::vector<ToolDefinition> definitions() const;
  // Every tool's name, in name order.
  std::vector<std::string> names() const;

  bool empty() const { return tools_.empty(); }
  std::size_t size() const { return tools_.size(); }
  Map::const_iterator begin() const { return tools_.begin(); }
  Map::const_iterator end() const { return tools_.end(); }

 private:
  Map tools_;
};

// The tools of the kind's tool family: eight for the SQL kinds, four for MongoDB, three for
// Redis, none for the other kinds. Never throws.
ToolRegistry assistant_tool_registry(DatabaseType kind);

}  // namespace quillmere
