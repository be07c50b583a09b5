/*
 * Fetches a few distinct values of one column so that the model can write a condition that fits
 * the data. The execute method requires a table and a column, checks both names as identifiers,
 * settles the limit and calls the schema reader. The database comes from the context alone, as the
 * schema offers no argument for it. The answer repeats the table, column and limit next to the
 * values.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/statement_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"

namespace quillmere {
namespace {

// Default, lowest and highest limit. The description and the schema state 10, 1 and 50 again as
// literals and have to be kept in step.
constexpr LimitRule kValueLimit{10, 1, 50};

class GetSampleValuesTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "get_sample_values"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "Fetch up to N DISTINCT values from a single column. Use this BEFORE writing a WHERE clause against "
        "a "
        "column whose value space you don't know (status enums, type discriminators, categorical fields). "
        "Default limit is 10; max is 50. Read-only \u2014 runs SELECT DISTINCT \u2026 LIMIT N.",
        input_schema({{"table", string_property("Table name. May include `schema.table` qualifier.")},
                      {"column", string_property("Column name within `table`.")},
                      {"limit", integer_property(1, 50, "Max distinct values to return. Default 10.")}},
                     {"table", "column"})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    const std::optional<std::string> table = tool_string(input, "table");
    if (!table) return tool_failure("get_sample_values requires `table` (string).");
    const std::optional<std::string> column = tool_string(input, "column");
    if (!column) return tool_failure("get_sample_values requires `column` (string).");
    // The names are written into the statement, so only plain dotted identifiers pass.
    if (auto refusal = identifier_refusal("table", *table)) return tool_failure(std::move(*refusal));
    // The column needs the same check as the table, since both names end up in the statement text.
    // Both checks must stay ahead of the port call.
    if (auto refusal = identifier_refusal("column", *column)) return tool_failure(std::move(*refusal));
    const std::uint32_t limit = tool_limit(input, "limit", kValueLimit);
    return call_port("get_sample_values failed", [&] {
      std::vector<Json> values = context.schema_reader->get_sample_values(
          context.connection_id, context.database, *table, *column, limit);
      Json result = Json::object();
      result["table"] = *table;
      result["column"] = *column;
      result["limit"] = limit;
      // Read before the vector is moved on the next line, because a moved-from vector no longer
      // has a dependable size. With limit 10, a count of 4 suggests that the list is complete,
      // while a count of 10 may mean that more values exist.
      result["returned"] = values.size();
      result["values"] = Json(std::move(values));
      return tool_success(std::move(result));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> get_sample_values_tool() {
  return std::make_shared<const GetSampleValuesTool>();
}

}  // namespace quillmere
