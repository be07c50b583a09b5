/*
 * Lists the collections of the context's database through the Mongo port, so that the model can
 * pick a name for the document tools. It takes no arguments, and the names are passed on as the
 * port returns them.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/document_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"

namespace quillmere {
namespace {

class ListCollectionsTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "list_collections"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "List user collections in the current MongoDB database. System collections (system.*) are excluded. "
        "Use BEFORE sample_documents or find_documents when you don't already know the collection name.",
        input_schema({})};
  }

  ToolOutcome execute(Json, const ToolContext& context) const override {
    // The port is optional in the context, so a connection without it gets a readable failure and
    // no null dereference.
    if (!context.mongo) {
      return tool_failure("list_collections is not available \u2014 MongoDB tool port missing from context.");
    }
    // System collections are not filtered here; that falls to the port, as
    // MongoToolAdapter::list_collections does by prefix. The count therefore covers the names left
    // after filtering.
    return call_port("list_collections failed", [&] {
      const std::vector<std::string> names =
          context.mongo->list_collections(context.connection_id, context.database);
      Json result = Json::object();
      result["collections"] = names;
      result["count"] = names.size();
      return tool_success(std::move(result));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> list_collections_tool() {
  return std::make_shared<const ListCollectionsTool>();
}

}  // namespace quillmere
