/*
 * Lists Redis keys one page at a time, with the type and expiry data of each entry. The execute
 * method fills in a pattern if none is given, checks it, normalises the cursor and asks the Redis
 * port for one page. No scan position is kept here between calls: the model carries it by sending
 * nextCursor back as cursor.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/key_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_records_json.h"
#include "services/assistant/tools/tool_schema.h"

namespace quillmere {
namespace {

// Default, lowest and highest page hint; the schema and the description repeat the numbers 50, 1
// and 500.
constexpr LimitRule kScanCount{50, 1, 500};

class ListKeysTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "list_keys"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "List Redis keys matching a glob-style pattern (e.g. `*` for all, `user:*` for prefix). Each call "
        "returns one SCAN page with a `nextCursor` value; pass it back as `cursor` to fetch the next page. "
        "`nextCursor` is null once the keyspace has been fully scanned. Each entry includes TYPE and TTL so "
        "you can decide which keys are worth fetching. Backed by SCAN \u2014 safe for production. Default "
        "limit 50; max 500. Use this before get_key when you don't yet have the key name.",
        input_schema(
            {{"pattern", string_property("Glob pattern (* matches anything). Default `*` (all keys).")},
             {"cursor",
              string_property("Continuation cursor from a previous `list_keys` call's `nextCursor`. "
                              "Omit (or pass empty) to start a fresh scan.")},
             {"limit", integer_property(
                           1, 500, "Per-page `COUNT` hint (Redis treats it as approximate). Default 50.")}})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    if (!context.redis)
      return tool_failure("list_keys is not available \u2014 Redis tool port missing from context.");
    // The fallback applies only when no string was read; an empty string is not replaced by it.
    const std::string pattern = tool_string(input, "pattern").value_or("*");
    if (auto refusal = plain_text_refusal("pattern", pattern)) return tool_failure(std::move(*refusal));
    std::optional<std::string> cursor = tool_string(input, "cursor");
    // Models often send "" for an argument they do not use, so an empty cursor is treated like a
    // missing one and starts a new scan.
    if (cursor && cursor->empty()) cursor.reset();
    const std::uint32_t limit = tool_limit(input, "limit", kScanCount);
    return call_port("list_keys failed", [&] {
      const KeyScanPage page =
          context.redis->list_keys(context.connection_id, context.database, pattern, cursor, limit);
      Json keys = Json::array();
      for (const KeyScanEntry& entry : page.entries) keys.push_back(key_scan_entry_json(entry));
      Json result = Json::object();
      result["pattern"] = pattern;
      result["limit"] = limit;
      // Can be below or above limit, because Redis takes COUNT as a hint. A page with 0 keys is
      // not the end of the scan as long as nextCursor holds a value.
      result["returned"] = page.entries.size();
      result["keys"] = std::move(keys);
      // Null is the only end signal. A further call that passes no cursor would start again from
      // the beginning.
      result["nextCursor"] = page.next_cursor ? Json(*page.next_cursor) : Json(nullptr);
      return tool_success(std::move(result));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> list_keys_tool() { return std::make_shared<const ListKeysTool>(); }

}  // namespace quillmere
