/*
 * Describes the columns and keys of several tables in one call. The execute method first turns the
 * JSON array into a list of names, refusing a missing or empty array, an entry that is not a
 * string, and too long a list. It then settles the database and makes a single call to the schema
 * reader for all names. The answer pairs the table details with the numbers found and requested.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/schema_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_records_json.h"
#include "services/assistant/tools/tool_schema.h"

namespace quillmere {
namespace {

// Shared by the schema, the check in execute and its message; only the description text spells out
// the number separately.
constexpr std::size_t kMaxTables = 20;

// Names the JSON type of a wrong entry for the error message in execute. The default case takes in
// the signed, unsigned and floating-point kinds, which nlohmann keeps apart but JSON calls number.
std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::string:
      return "string";
    default:
      return "number";
  }
}

class GetTableSchemaTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "get_table_schema"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "Get columns, primary key, and foreign keys for one or more tables. Pass an array of table names in "
        "`tables` (max 20 per call). Use `list_tables` first to discover candidate names. The `database` "
        "arg targets a specific schema/database; omit for the connection default.",
        input_schema({{"tables", string_array_property(1, kMaxTables,
                                                       "Table names to inspect. Case-insensitive match.")},
                      {"database", string_property("Database name. Omit to use connection default.")}},
                     {"tables"})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    const Json* tables = tool_member(input, "tables");
    // The order matters: the null test guards the two calls after it, and the array test keeps an
    // object or string from being read as a list.
    if (!tables || !tables->is_array() || tables->empty()) {
      return tool_failure(
          "Missing or empty 'tables' array. Expected: { tables: [string], database?: string }");
    }
    std::vector<std::string> names;
    names.reserve(tables->size());
    for (std::size_t i = 0; i < tables->size(); ++i) {
      const Json& entry = (*tables)[i];
      // Stops at the first wrong entry and gives its zero-based index: for ["users", 7] the
      // message says tables[1] is number.
      if (!entry.is_string()) {
        return tool_failure("All 'tables' entries must be strings. tables[" + std::to_string(i) + "] is " +
                            json_type_name(entry) + " \u2014 pass an array of table-name strings.");
      }
      names.push_back(entry.get<std::string>());
    }
    // Entries are counted as sent, so a repeated name counts twice: 20 pass, 21 are refused. A
    // wrong entry type is reported ahead of this.
    if (names.size() > kMaxTables) {
      return tool_failure("Too many tables in one call (" + std::to_string(names.size()) + "). Max " +
                          std::to_string(kMaxTables) + " per call \u2014 split into multiple calls.");
    }
    const std::optional<std::string> database = tool_database(input, context);
    return call_port("get_table_schema failed", [&] {
      const std::vector<TableDetail> details =
          context.schema_reader->get_table_schema(context.connection_id, database, names);
      Json found = Json::array();
      for (const TableDetail& detail : details) found.push_back(table_detail_json(detail));
      Json result = Json::object();
      result["tables"] = std::move(found);
      // Lets the model notice names that matched nothing: three names with two details give found
      // 2 and requested 3.
      result["found"] = details.size();
      result["requested"] = names.size();
      return tool_success(std::move(result));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> get_table_schema_tool() {
  return std::make_shared<const GetTableSchemaTool>();
}

}  // namespace quillmere
