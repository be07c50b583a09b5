#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/assistant/tools/schema_tools.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_registry.h"

namespace quillmere {
namespace {

using Names = std::vector<std::string>;

const Names kSqlTools = {"execute_statement", "explain_statement", "get_current_database",
                         "get_sample_values", "get_table_schema",  "list_databases",
                         "list_tables",       "search_columns"};

TEST(ToolRegistry, OffersEachFamilyItsToolsInByteOrderOfNames) {
  const struct {
    DatabaseType kind;
    Names names;
  } cases[] = {
      {DatabaseType::Postgresql, kSqlTools},
      {DatabaseType::Cockroachdb, kSqlTools},
      {DatabaseType::Mariadb, kSqlTools},
      {DatabaseType::Sqlite, kSqlTools},
      {DatabaseType::Mssql, kSqlTools},
      {DatabaseType::Clickhouse, kSqlTools},
      {DatabaseType::Oracle, kSqlTools},
      {DatabaseType::Mongodb,
       {"find_documents", "get_current_database", "list_collections", "sample_documents"}},
      {DatabaseType::Redis, {"get_current_database", "get_key", "list_keys"}},
      {DatabaseType::Cassandra, {}},
      {DatabaseType::Elasticsearch, {}},
      {DatabaseType::Neo4j, {}},
      {DatabaseType::Dynamodb, {}},
      {DatabaseType::Influxdb, {}},
  };
  for (const auto& c : cases) {
    const ToolRegistry registry = assistant_tool_registry(c.kind);
    EXPECT_EQ(registry.names(), c.names) << database_type_name(c.kind);
    const std::vector<ToolDefinition> definitions = registry.definitions();
    ASSERT_EQ(definitions.size(), c.names.size());
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      EXPECT_EQ(definitions[i].name, c.names[i]);
      EXPECT_NE(registry.find(c.names[i]), nullptr);
    }
  }
}

TEST(ToolRegistry, LooksUpExactNamesOnly) {
  const ToolRegistry registry = assistant_tool_registry(DatabaseType::Postgresql);
  EXPECT_EQ(registry.find("list_tables")->name(), "list_tables");
  EXPECT_EQ(registry.find("LIST_TABLES"), nullptr);
  EXPECT_EQ(registry.find("list_tables "), nullptr);
  EXPECT_EQ(registry.find(""), nullptr);
}

TEST(ToolRegistry, ASecondToolUnderTheSameNameReplacesTheFirst) {
  ToolRegistry registry;
  const auto first = get_current_database_tool();
  const auto second = get_current_database_tool();
  registry.register_tool(first);
  registry.register_tool(second);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.find("get_current_database"), second.get());
  EXPECT_EQ(first.use_count(), 1) << "the replaced instance is released";
}

TEST(ToolContext, HoldsTheOptionalPortsOfItsFamilyOnly) {
  const struct {
    DatabaseType kind;
    bool mongo;
    bool redis;
  } cases[] = {
      {DatabaseType::Postgresql, false, false}, {DatabaseType::Mysql, false, false},
      {DatabaseType::Mongodb, true, false},     {DatabaseType::Redis, false, true},
      {DatabaseType::Neo4j, false, false},
  };
  for (const auto& c : cases) {
    const auto context = tool_context_new("c1", "shop", c.kind, nullptr, nullptr);
    EXPECT_EQ(context->connection_id, "c1");
    EXPECT_EQ(context->database, "shop");
    EXPECT_EQ(context->kind, c.kind);
    EXPECT_NE(context->statement_runner, nullptr);
    EXPECT_NE(context->schema_reader, nullptr);
    EXPECT_EQ(context->mongo != nullptr, c.mongo) << database_type_name(c.kind);
    EXPECT_EQ(context->redis != nullptr, c.redis) << database_type_name(c.kind);
  }
}

// The provider receives the schemas as written: members in this order, no default anywhere.
TEST(ToolDefinitions, SchemasKeepTheirMemberOrder) {
  const ToolRegistry sql = assistant_tool_registry(DatabaseType::Postgresql);
  EXPECT_EQ(sql.find("get_current_database")->definition().input_schema.dump(),
            R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_EQ(
      sql.find("get_table_schema")->definition().input_schema.dump(),
      R"({"type":"object","properties":{"tables":{"type":"array","items":{"type":"string"},"minItems":1,)"
      R"("maxItems":20,"description":"Table names to inspect. Case-insensitive match."},"database":{"type":)"
      R"("string","description":"Database name. Omit to use connection default."}},"required":["tables"],)"
      R"("additionalProperties":false})");
  EXPECT_EQ(
      sql.find("get_sample_values")->definition().input_schema.dump(),
      R"({"type":"object","properties":{"table":{"type":"string","description":"Table name. May include )"
      R"(`schema.table` qualifier."},"column":{"type":"string","description":"Column name within `table`."},)"
      R"("limit":{"type":"integer","minimum":1,"maximum":50,"description":"Max distinct values to return. )"
      R"(Default 10."}},"required":["table","column"],"additionalProperties":false})");
  const ToolRegistry redis = assistant_tool_registry(DatabaseType::Redis);
  const Json keys = redis.find("list_keys")->definition().input_schema;
  EXPECT_FALSE(keys.contains("required"));
  EXPECT_EQ(
      keys["properties"]["limit"].dump(),
      R"({"type":"integer","minimum":1,"maximum":500,"description":"Per-page `COUNT` hint (Redis treats it )"
      R"(as approximate). Default 50."})");
  const ToolRegistry mongo = assistant_tool_registry(DatabaseType::Mongodb);
  EXPECT_EQ(mongo.find("find_documents")->definition().input_schema["required"].dump(),
            R"(["collection","filter"])");
  for (const ToolRegistry* registry : {&sql, &redis, &mongo}) {
    for (const ToolDefinition& definition : registry->definitions()) {
      EXPECT_EQ(definition.input_schema.dump().find("\"default\""), std::string::npos) << definition.name;
    }
  }
}

TEST(ToolDefinitions, QuotedDescriptionsAndTheirLeadingSentences) {
  const ToolRegistry sql = assistant_tool_registry(DatabaseType::Postgresql);
  EXPECT_EQ(
      sql.find("explain_statement")->definition().description,
      "Get the query plan (EXPLAIN output) for a SELECT statement. Use to check whether a query will scan "
      "large tables or hit indexes BEFORE executing it. Read-only \xE2\x80\x94 write statements "
      "(INSERT/UPDATE/DELETE/DDL) are rejected (their EXPLAIN ANALYZE form would actually execute).");
  EXPECT_EQ(sql.find("search_columns")->definition().description.size(), 270u);
  EXPECT_EQ(sql.find("get_table_schema")->definition().description.size(), 267u);
  EXPECT_EQ(sql.find("list_tables")->definition().description.size(), 268u);
  const std::string current = sql.find("get_current_database")->definition().description;
  EXPECT_EQ(current.rfind("Return the database the user is currently viewing in the workspace.", 0), 0u);
  const std::string execute = sql.find("execute_statement")->definition().description;
  EXPECT_EQ(
      execute.rfind("VALIDATION-ONLY: execute a READ-ONLY SQL statement (SELECT / EXPLAIN / SHOW) for the "
                    "assistant to verify its own query before handing it to the user.",
                    0),
      0u);
  const ToolRegistry redis = assistant_tool_registry(DatabaseType::Redis);
  const std::string keys = redis.find("list_keys")->definition().description;
  EXPECT_NE(keys.find("Backed by SCAN \xE2\x80\x94 safe for production."), std::string::npos);
  EXPECT_NE(keys.find("Default limit 50; max 500."), std::string::npos);
  EXPECT_NE(keys.find("`nextCursor`"), std::string::npos) << "the member the result carries";
  EXPECT_EQ(keys.find("next_cursor"), std::string::npos);
  EXPECT_EQ(
      redis.find("list_keys")->definition().input_schema["properties"]["cursor"]["description"],
      "Continuation cursor from a previous `list_keys` call's `nextCursor`. Omit (or pass empty) to start a "
      "fresh scan.");
  const ToolRegistry mongo = assistant_tool_registry(DatabaseType::Mongodb);
  EXPECT_NE(
      mongo.find("find_documents")->definition().description.find("Limit defaults to 20, capped at 100."),
      std::string::npos);
  EXPECT_NE(
      mongo.find("sample_documents")->definition().description.find("Default sample size is 5; max is 20."),
      std::string::npos);
}

}  // namespace
}  // namespace quillmere
