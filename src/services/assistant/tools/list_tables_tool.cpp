/*
 * Lists the tables and views of one database so that the model knows what it can query. The
 * execute method settles the database from the argument and the context, asks the schema reader
 * for the entries and converts each to JSON.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/schema_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_records_json.h"
#include "services/assistant/tools/tool_schema.h"

namespace quillmere {
namespace {

class ListTablesTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "list_tables"; }

  ToolDefinition definition() const override {
    return {std::string(name()),
            "List tables and views in the connected database. Use this BEFORE writing a query when you don't "
            "already know the schema. Optional `database` argument for connections that host multiple "
            "databases (PostgreSQL / MySQL); omit for SQLite or to use the connection's default.",
            input_schema({{"database", string_property("Database name. Omit to use connection default.")}})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    // Settled before the port call; it may still be empty, for instance on a connection with no
    // chosen database, and is handed to the reader in that state.
    const std::optional<std::string> database = tool_database(input, context);
    return call_port("list_tables failed", [&] {
      const std::vector<TableEntry> tables =
          context.schema_reader->list_tables(context.connection_id, database);
      // Starts as an explicit array so that a database without tables yields [] and a count of 0,
      // where a default Json would stay null.
      Json entries = Json::array();
      for (const TableEntry& entry : tables) entries.push_back(table_entry_json(entry));
      Json result = Json::object();
      result["tables"] = std::move(entries);
      result["count"] = tables.size();
      return tool_success(std::move(result));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> list_tables_tool() { return std::make_shared<const ListTablesTool>(); }

}  // namespace quillmere
