/*
 * Keeps tools in a map by name and fills such a map for a database kind. The kind's descriptor
 * gives a tool family, the family picks the list of tools, and each goes through the same
 * registration. Lookups and listings then read the map without changing it.
 */
#include "services/assistant/tools/tool_registry.h"

#include <utility>

#include "domain/database/database_kind.h"
#include "services/assistant/tools/document_tools.h"
#include "services/assistant/tools/key_tools.h"
#include "services/assistant/tools/schema_tools.h"
#include "services/assistant/tools/statement_tools.h"

namespace quillmere {

// The tool must not be null, since its name is read here. The key is taken before the pointer is
// moved into the map.
void ToolRegistry::register_tool(std::shared_ptr<const AssistantTool> tool) {
  std::string key(tool->name());
  tools_.insert_or_assign(std::move(key), std::move(tool));
}

// The temporary shared pointer is gone on return, so the raw pointer lasts only while the registry
// or another owner keeps the tool.
const AssistantTool* ToolRegistry::find(std::string_view name) const { return find_shared(name).get(); }

std::shared_ptr<const AssistantTool> ToolRegistry::find_shared(std::string_view name) const {
  // The map's transparent comparator lets the view be looked up without building a string.
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<ToolDefinition> ToolRegistry::definitions() const {
  std::vector<ToolDefinition> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(tool->definition());
  return out;
}

std::vector<std::string> ToolRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(name);
  return out;
}

ToolRegistry assistant_tool_registry(DatabaseType kind) {
  ToolRegistry registry;
  // A kind of family None leaves the registry empty.
  switch (database_kind_descriptor(kind).tool_family) {
    case ToolFamily::Sql:
      // `auto` copies each shared pointer out of the list, whose elements are const; the move then
      // empties only that copy.
      for (auto tool : {get_current_database_tool(), list_databases_tool(), list_tables_tool(),
                        get_table_schema_tool(), search_columns_tool(), get_sample_values_tool(),
                        explain_statement_tool(), execute_statement_tool()}) {
        registry.register_tool(std::move(tool));
      }
      break;
    case ToolFamily::MongoDb:
      for (auto tool : {get_current_database_tool(), list_collections_tool(), sample_documents_tool(),
                        find_documents_tool()}) {
        registry.register_tool(std::move(tool));
      }
      break;
    case ToolFamily::Redis:
      for (auto tool : {get_current_database_tool(), list_keys_tool(), get_key_tool()}) {
        registry.register_tool(std::move(tool));
      }
      break;
    case ToolFamily::None:
      break;
  }
  return registry;
}

}  // namespace quillmere
