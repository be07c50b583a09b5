/*
 * Lets the model try a MongoDB filter against a collection and see a small number of matching
 * documents. The execute method checks that the Mongo port exists, then the collection, the filter
 * and the optional projection, and stops at the first problem with a message the model can act on.
 * Arguments that pass go to the port with the connection and database of the context. The
 * documents come back wrapped with their count and the limit used, and are cut to a bounded size
 * as the last step.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/document_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"
#include "services/assistant/validators/output.h"

namespace quillmere {
namespace {

// Default, lowest and highest limit. The tool description and the schema in definition() repeat
// these numbers as literals, so a change here has to be made there too.
constexpr LimitRule kDocumentLimit{20, 1, 100};

class FindDocumentsTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "find_documents"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "VALIDATION-ONLY: run a small read-only MongoDB `find` so the assistant can verify its filter shape "
        "before handing it to the user. Never use it to deliver result documents: for data safety the user "
        "runs queries in the workspace editor. Use it only when validation is unavoidable, and keep the "
        "limit "
        "tiny (1). Return the actual query as a shell command in a ```js code block, shaped like "
        "`db.users.find({...})`. Documents come back in canonical Extended JSON. Limit defaults to 20, "
        "capped "
        "at 100.",
        input_schema({{"collection", string_property("Collection name (no database prefix).")},
                      {"filter", object_property("MongoDB filter document. Empty object {} matches all.")},
                      {"projection",
                       object_property("Optional projection. e.g. {name: 1, _id: 0} returns only `name`.")},
                      {"limit", integer_property(1, 100, "Max documents to return. Default 20.")}},
                     {"collection", "filter"})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    if (!context.mongo) {
      return tool_failure("find_documents is not available \u2014 MongoDB tool port missing from context.");
    }
    const std::optional<std::string> collection = tool_string(input, "collection");
    if (!collection) return tool_failure("find_documents requires `collection` (string).");
    if (auto refusal = collection_refusal(*collection)) return tool_failure(std::move(*refusal));
    // A pointer, not a copy, and it is read again inside the lambda below, so input must not be
    // moved from or changed in between.
    const Json* filter = tool_member(input, "filter");
    if (!filter) return tool_failure("find_documents requires `filter` (object). Use {} for no filter.");
    // An empty object passes and matches all documents; an array, a string or null is refused here
    // instead of being sent on.
    if (!filter->is_object()) return tool_failure("find_documents `filter` must be an object.");
    // Stays empty when no projection is given, which the port can tell apart from an empty
    // projection object.
    std::optional<Json> projection;
    if (const Json* given = tool_member(input, "projection")) {
      if (!given->is_object()) return tool_failure("find_documents `projection` must be an object.");
      projection = *given;
    }
    const std::uint32_t limit = tool_limit(input, "limit", kDocumentLimit);
    return call_port("find_documents failed", [&] {
      std::vector<Json> documents = context.mongo->find_documents(context.connection_id, context.database,
                                                                  *collection, *filter, projection, limit);
      Json result = Json::object();
      result["collection"] = *collection;
      result["limit"] = limit;
      // Counted before the next line moves the vector away. With limit 20 and 3 matches this gives
      // 3; a count equal to the limit leaves open whether more documents match.
      result["returned"] = documents.size();
      result["documents"] = Json(std::move(documents));
      // Documents are unbounded in size; the model gets a bounded answer.
      return tool_success(shape_tool_output(std::move(result)));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> find_documents_tool() {
  return std::make_shared<const FindDocumentsTool>();
}

}  // namespace quillmere
