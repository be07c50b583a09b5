/*
 * Offers the model a tool that fetches a few documents of one MongoDB collection. The definition
 * tells the model which arguments to send, and execute checks them again before it calls the
 * context's MongoDB port. Failures come back as failed outcomes with a message the model can read,
 * and documents go through the output shaper.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/document_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"
#include "services/assistant/validators/output.h"

namespace quillmere {
namespace {

// Fallback, minimum and maximum: a missing size gives 5, 0 gives 1 and 50 gives 20. The
// description and the schema in definition() repeat these numbers as text, so change them
// together.
constexpr LimitRule kSampleSize{5, 1, 20};

class SampleDocumentsTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "sample_documents"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "Sample N documents at random from a MongoDB collection so you can infer the document shape (field "
        "names, types, nested structure). MongoDB is schemaless, so there is no fixed column list to read: "
        "use this before writing find_documents queries against an unfamiliar collection. Default sample "
        "size is 5; max is 20.",
        input_schema({{"collection", string_property("Collection name (no database prefix).")},
                      {"sample_size", integer_property(1, 20, "Number of documents to sample. Default 5.")}},
                     {"collection"})};
  }

  // The checks run before the port is touched, and the database is the turn's own, since the
  // schema offers no argument for it.
  ToolOutcome execute(Json input, const ToolContext& context) const override {
    if (!context.mongo) {
      return tool_failure("sample_documents is not available \u2014 MongoDB tool port missing from context.");
    }
    const std::optional<std::string> collection = tool_string(input, "collection");
    if (!collection) return tool_failure("sample_documents requires `collection` (string).");
    if (auto refusal = collection_refusal(*collection)) return tool_failure(std::move(*refusal));
    const std::uint32_t size = tool_limit(input, "sample_size", kSampleSize);
    return call_port("sample_documents failed", [&] {
      std::vector<Json> documents =
          context.mongo->sample_documents(context.connection_id, context.database, *collection, size);
      Json result = Json::object();
      result["collection"] = *collection;
      // This is the size asked for after clamping; `returned` can be lower, for instance when the
      // collection holds fewer documents.
      result["sample_size"] = size;
      // The count has to be taken before the vector is moved into the result below.
      result["returned"] = documents.size();
      result["documents"] = Json(std::move(documents));
      // Documents are unbounded in size; the model gets a bounded answer.
      return tool_success(shape_tool_output(std::move(result)));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> sample_documents_tool() {
  return std::make_shared<const SampleDocumentsTool>();
}

}  // namespace quillmere
