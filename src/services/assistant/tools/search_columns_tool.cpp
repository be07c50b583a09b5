/*
 * Lets the model find which tables hold a column when it knows only part of the name. The search
 * itself is done by the schema reader of the context, in the turn's database; this tool checks the
 * pattern, cuts the list to a fixed cap and reports whether anything was cut.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/schema_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_records_json.h"
#include "services/assistant/tools/tool_schema.h"
#include "support/text/unicode_trim.h"

namespace quillmere {
namespace {

// The port sets no cap, so this one alone bounds the answer. The tool's description states the
// same 50 to the model.
constexpr std::size_t kMaxMatches = 50;

class SearchColumnsTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "search_columns"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "Find columns whose name contains the given substring (case-insensitive) across every table in the "
        "current database. Returns up to 50 matches with table + column + data type. Use BEFORE "
        "get_table_schema when you don't already know which table a candidate column lives on.",
        input_schema(
            {{"pattern", string_property("Substring to match against column names (case-insensitive). "
                                         "Example: 'email' matches 'user_email', 'EmailAddress', etc.")}},
            {"pattern"})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    const std::optional<std::string> pattern = tool_string(input, "pattern");
    if (!pattern) return tool_failure("search_columns requires `pattern` (string).");
    // Trimming serves only this test: a blank pattern is refused, but any other is searched for
    // exactly as given, outer spaces included.
    if (trim_unicode_white_space(*pattern).empty())
      return tool_failure("search_columns `pattern` must not be empty.");
    return call_port("search_columns failed", [&] {
      const std::vector<ColumnMatch> matches =
          context.schema_reader->search_columns(context.connection_id, context.database, *pattern);
      // With 120 matches, 50 are listed and `truncated` is true; with exactly 50, all are listed
      // and it is false. The matches kept are the first in the reader's order.
      const std::size_t kept = std::min(matches.size(), kMaxMatches);
      Json listed = Json::array();
      for (std::size_t i = 0; i < kept; ++i) listed.push_back(column_match_json(matches[i]));
      Json result = Json::object();
      result["pattern"] = *pattern;
      result["returned"] = kept;
      result["truncated"] = matches.size() > kMaxMatches;
      result["matches"] = std::move(listed);
      return tool_success(std::move(result));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> search_columns_tool() {
  return std::make_shared<const SearchColumnsTool>();
}

}  // namespace quillmere
