/*
 * Reads one Redis key by its exact name and reports its type and value. The execute method needs
 * the Redis port in the context, then a string key that passes the plain-text check, before it
 * calls the port. The port's record is turned into a JSON object field by field, and that object
 * is bounded in size as the last step.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/key_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"
#include "services/assistant/validators/output.h"

namespace quillmere {
namespace {

class GetKeyTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "get_key"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "VALIDATION-ONLY: probe a single Redis key so the assistant can verify key existence / TYPE before "
        "handing commands to the user. Never use it to deliver values for analysis: for data safety the user "
        "runs commands in the workspace editor. Use it only when validation is unavoidable. Return the "
        "actual "
        "commands in a ```text code block, for example `GET user:42` or `HGETALL user:42:profile`. The read "
        "command follows the TYPE: GET (string), LRANGE (list), SMEMBERS (set), HGETALL (hash), ZRANGE "
        "WITHSCORES (zset). Returns `{key, key_type, value}`; value is null when the key does not exist or "
        "has an unsupported type.",
        input_schema({{"key", string_property("Exact key name to fetch.")}}, {"key"})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    // Tested before the arguments, since the port is optional in the context and is dereferenced
    // in the lambda below.
    if (!context.redis)
      return tool_failure("get_key is not available \u2014 Redis tool port missing from context.");
    const std::optional<std::string> key = tool_string(input, "key");
    if (!key) return tool_failure("get_key requires `key` (string).");
    // An engaged refusal holds the message for the model; an empty one means the key may be sent.
    if (auto refusal = plain_text_refusal("key", *key)) return tool_failure(std::move(*refusal));
    return call_port("get_key failed", [&] {
      KeyValue value = context.redis->read_key(context.connection_id, context.database, *key);
      Json result = Json::object();
      // The name comes from the port's record, not from the argument. The record is a local of
      // this lambda, so its parts can be moved out, each one once.
      result["key"] = std::move(value.key);
      result["key_type"] = std::move(value.key_type);
      // Before the value: a preview of a cut string still shows it.
      if (value.total_length) result["total_length"] = *value.total_length;
      // The size limit has to be applied after this field is set, because the value is the part
      // that can grow large.
      result["value"] = std::move(value.value);
      // The port read no more than the cap; what it read may still pass it.
      return tool_success(shape_tool_output(std::move(result)));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> get_key_tool() { return std::make_shared<const GetKeyTool>(); }

}  // namespace quillmere
