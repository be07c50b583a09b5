#include "recording_ports.h"

#include <nlohmann/json.hpp>

namespace quillmere::testing {
namespace {

class RecordingPorts final : public StatementRunnerPort,
                             public SchemaReaderPort,
                             public MongoToolPort,
                             public RedisToolPort {
 public:
  explicit RecordingPorts(PortScript& script) : script_(script) {}

  StatementRows run_statement(const std::string& conn, const std::string& statement,
                              std::uint32_t limit) const override {
    record({"run_statement", conn, std::nullopt, {statement}, limit});
    return script_.rows;
  }
  std::vector<std::string> list_databases(const std::string& conn) const override {
    record({"list_databases", conn});
    return script_.names;
  }
  std::vector<TableEntry> list_tables(const std::string& conn,
                                      const std::optional<std::string>& database) const override {
    record({"list_tables", conn, database});
    return script_.tables;
  }
  std::vector<TableDetail> get_table_schema(const std::string& conn,
                                            const std::optional<std::string>& database,
                                            const std::vector<std::string>& tables) const override {
    record({"get_table_schema", conn, database, tables});
    return script_.details;
  }
  ExplainSummary explain_statement(const std::string& conn, const std::string& statement) const override {
    record({"explain_statement", conn, std::nullopt, {statement}});
    return script_.plan;
  }
  std::vector<ColumnMatch> search_columns(const std::string& conn, const std::optional<std::string>& database,
                                          const std::string& pattern) const override {
    record({"search_columns", conn, database, {pattern}});
    return script_.matches;
  }
  std::vector<Json> get_sample_values(const std::string& conn, const std::optional<std::string>& database,
                                      const std::string& table, const std::string& column,
                                      std::uint32_t limit) const override {
    record({"get_sample_values", conn, database, {table, column}, limit});
    return script_.values;
  }
  std::vector<std::string> list_collections(const std::string& conn,
                                            const std::optional<std::string>& database) const override {
    record({"list_collections", conn, database});
    return script_.names;
  }
  std::vector<Json> sample_documents(const std::string& conn, const std::optional<std::string>& database,
                                     const std::string& collection, std::uint32_t size) const override {
    record({"sample_documents", conn, database, {collection}, size});
    return script_.values;
  }
  std::vector<Json> find_documents(const std::string& conn, const std::optional<std::string>& database,
                                   const std::string& collection, const Json& filter,
                                   const std::optional<Json>& projection,
                                   std::uint32_t limit) const override {
    record({"find_documents", conn, database, {collection}, limit, filter, projection});
    return script_.values;
  }
  KeyScanPage list_keys(const std::string& conn, const std::optional<std::string>& database,
                        const std::string& pattern, const std::optional<std::string>& cursor,
                        std::uint32_t count) const override {
    record({"list_keys", conn, database, {pattern, cursor.value_or("-")}, count});
    return script_.page;
  }
  KeyValue read_key(const std::string& conn, const std::optional<std::string>& database,
                    const std::string& key) const override {
    record({"read_key", conn, database, {key}});
    return script_.key;
  }

 private:
  void record(PortCall call) const {
    script_.calls.push_back(std::move(call));
    if (script_.fail) script_.fail();
  }

  PortScript& script_;
};

}  // namespace

std::string failure_text(const ToolOutcome& outcome) {
  const auto* text = std::get_if<ToolResultText>(&outcome.content);
  return outcome.is_error && text ? text->text : std::string();
}

Json success_json(const ToolOutcome& outcome) {
  const auto* json = std::get_if<ToolResultJson>(&outcome.content);
  return !outcome.is_error && json ? json->value : Json(nullptr);
}

ToolContext recording_context(PortScript& script, std::optional<std::string> database, DatabaseType kind,
                              bool with_mongo, bool with_redis) {
  auto ports = std::make_shared<RecordingPorts>(script);
  ToolContext context;
  context.connection_id = "conn-1";
  context.database = std::move(database);
  context.statement_runner = ports;
  context.schema_reader = ports;
  if (with_mongo) context.mongo = ports;
  if (with_redis) context.redis = ports;
  context.kind = kind;
  return context;
}

}  // namespace quillmere::testing
