#include "services/assistant/tools/schema_tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recording_ports.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

std::vector<ColumnMatch> matches(std::size_t count) {
  std::vector<ColumnMatch> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({"t" + std::to_string(i), std::nullopt, "email", "text"});
  return out;
}

TEST(SchemaTools, CurrentDatabaseAndDefaultAreNullWithoutADatabase) {
  PortScript script;
  script.names = {"a", "b"};
  const ToolContext context = recording_context(script, std::nullopt, DatabaseType::Postgresql);
  EXPECT_EQ(success_json(get_current_database_tool()->execute(Json::array(), context)).dump(),
            R"({"database":null})");
  EXPECT_EQ(success_json(list_databases_tool()->execute(nullptr, context)).dump(),
            R"({"databases":["a","b"],"count":2,"default":null})");
  const ToolContext named = recording_context(script, "shop", DatabaseType::Postgresql);
  EXPECT_EQ(success_json(get_current_database_tool()->execute(Json::object(), named)).dump(),
            R"({"database":"shop"})");
}

TEST(SchemaTools, SearchColumnsKeepsFiftyMatchesAndSaysWhenItCut) {
  const struct {
    std::size_t found;
    std::size_t returned;
    bool truncated;
  } cases[] = {{0, 0, false}, {50, 50, false}, {51, 50, true}, {120, 50, true}};
  for (const auto& c : cases) {
    PortScript script;
    script.matches = matches(c.found);
    const Json result = success_json(search_columns_tool()->execute(
        {{"pattern", "mail"}}, recording_context(script, "db", DatabaseType::Mysql)));
    EXPECT_EQ(result["returned"], c.returned) << c.found;
    EXPECT_EQ(result["truncated"], c.truncated) << c.found;
    ASSERT_EQ(result["matches"].size(), c.returned);
    if (c.returned > 0) {
      EXPECT_EQ(result["matches"].back()["table"], "t" + std::to_string(c.returned - 1));
    }
  }
}

TEST(SchemaTools, SearchColumnsSearchesThePatternAsGivenInTheContextsDatabase) {
  PortScript script;
  script.matches = {{"users", "public", "user_email", "text"}, {"logs", std::nullopt, "email", "varchar"}};
  const ToolContext context = recording_context(script, "shop", DatabaseType::Postgresql);
  const Json result =
      success_json(search_columns_tool()->execute({{"pattern", " mail"}, {"database", "x"}}, context));
  EXPECT_EQ(
      result.dump(),
      R"({"pattern":" mail","returned":2,"truncated":false,"matches":[{"table":"users","schema":"public",)"
      R"("column":"user_email","data_type":"text"},{"table":"logs","column":"email","data_type":"varchar"}]})");
  ASSERT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(script.calls[0].texts[0], " mail");
  EXPECT_EQ(script.calls[0].database, "shop") << "no database argument of its own";
}

TEST(SchemaTools, RefusalsCallNothing) {
  const struct {
    std::shared_ptr<const AssistantTool> tool;
    Json input;
    std::string text;
  } cases[] = {
      {search_columns_tool(), Json::object(), "search_columns requires `pattern` (string)."},
      {search_columns_tool(), {{"pattern", 5}}, "search_columns requires `pattern` (string)."},
      {search_columns_tool(), "email", "search_columns requires `pattern` (string)."},
      {search_columns_tool(),
       {{"pattern", " \t\n\xE3\x80\x80"}},
       "search_columns `pattern` must not be empty."},
      {get_table_schema_tool(), Json::object(),
       "Missing or empty 'tables' array. Expected: { tables: [string], database?: string }"},
      {get_table_schema_tool(),
       {{"tables", Json::array()}},
       "Missing or empty 'tables' array. Expected: { tables: [string], database?: string }"},
      {get_table_schema_tool(),
       {{"tables", "users"}},
       "Missing or empty 'tables' array. Expected: { tables: [string], database?: string }"},
      {get_table_schema_tool(),
       {{"tables", {"a", 5}}},
       "All 'tables' entries must be strings. tables[1] is number \xE2\x80\x94 pass an array of table-name "
       "strings."},
      {get_table_schema_tool(),
       {{"tables", {nullptr}}},
       "All 'tables' entries must be strings. tables[0] is null \xE2\x80\x94 pass an array of table-name "
       "strings."},
      {get_table_schema_tool(),
       {{"tables", {"a", {{"x", 1}}}}},
       "All 'tables' entries must be strings. tables[1] is object \xE2\x80\x94 pass an array of table-name "
       "strings."},
  };
  for (const auto& c : cases) {
    PortScript script;
    const ToolOutcome outcome =
        c.tool->execute(c.input, recording_context(script, "db", DatabaseType::Postgresql));
    EXPECT_TRUE(outcome.is_error) << c.input.dump();
    EXPECT_EQ(failure_text(outcome), c.text) << c.input.dump();
    EXPECT_TRUE(script.calls.empty()) << c.input.dump();
  }
}

TEST(SchemaTools, GetTableSchemaTakesTwentyNamesChecksTypesFirstAndCountsRequests) {
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back("t" + std::to_string(i));
  Json twenty_one = twenty;
  twenty_one.push_back("users");
  Json mixed = Json::array();
  for (int i = 0; i < 25; ++i) mixed.push_back(i == 1 ? Json(7) : Json("t"));

  PortScript script;
  const ToolContext context = recording_context(script, "db", DatabaseType::Postgresql);
  EXPECT_FALSE(get_table_schema_tool()->execute({{"tables", twenty}}, context).is_error);
  EXPECT_EQ(failure_text(get_table_schema_tool()->execute({{"tables", twenty_one}}, context)),
            "Too many tables in one call (21). Max 20 per call \xE2\x80\x94 split into multiple calls.");
  EXPECT_EQ(
      failure_text(get_table_schema_tool()->execute({{"tables", mixed}}, context)),
      "All 'tables' entries must be strings. tables[1] is number \xE2\x80\x94 pass an array of table-name "
      "strings.");

  script.details = {{"users", std::nullopt, {{"id", "integer", false}}, {}, {}},
                    {"orders",
                     "sales",
                     {{"id", "int", false}, {"user_id", "int", true}},
                     {"id"},
                     {{{"user_id"}, "users", {"id"}}}}};
  const Json result =
      success_json(get_table_schema_tool()->execute({{"tables", {"Users", "users", ""}}}, context));
  EXPECT_EQ(
      result.dump(),
      R"({"tables":[{"name":"users","columns":[{"name":"id","data_type":"integer","nullable":false}]},)"
      R"({"name":"orders","schema":"sales","columns":[{"name":"id","data_type":"int","nullable":false},)"
      R"({"name":"user_id","data_type":"int","nullable":true}],"primary_key":["id"],"foreign_keys":[)"
      R"({"columns":["user_id"],"references_table":"users","references_columns":["id"]}]}],"found":2,)"
      R"("requested":3})");
  EXPECT_EQ(script.calls.back().texts, (std::vector<std::string>{"Users", "users", ""})) << "passed as given";
}

TEST(SchemaTools, ADatabaseStringIsUsedAsGivenAndAnythingElseFallsBackToTheContext) {
  const struct {
    Json database;
    std::optional<std::string> passed;
  } cases[] = {
      {"other", "other"}, {"", ""}, {nullptr, "ctx"}, {5, "ctx"}, {Json(Json::value_t::discarded), "ctx"}};
  for (const auto& c : cases) {
    PortScript script;
    const ToolContext context = recording_context(script, "ctx", DatabaseType::Mysql);
    Json input = {{"tables", {"t"}}};
    Json listing = Json::object();
    if (!c.database.is_discarded()) input["database"] = listing["database"] = c.database;
    get_table_schema_tool()->execute(input, context);
    list_tables_tool()->execute(listing, context);
    ASSERT_EQ(script.calls.size(), 2u);
    EXPECT_EQ(script.calls[0].database, c.passed) << c.database.dump();
    EXPECT_EQ(script.calls[1].database, c.passed) << c.database.dump();
  }
}

TEST(SchemaTools, ListTablesWritesNoSchemaWhereThereIsNone) {
  PortScript script;
  script.tables = {{"a", std::nullopt, "table"}, {"b", "s", "table"}, {"v", std::nullopt, "view"}};
  const Json result = success_json(
      list_tables_tool()->execute(nullptr, recording_context(script, std::nullopt, DatabaseType::Sqlite)));
  EXPECT_EQ(result.dump(),
            R"({"tables":[{"name":"a","kind":"table"},{"name":"b","schema":"s","kind":"table"},)"
            R"({"name":"v","kind":"view"}],"count":3})");
  EXPECT_EQ(script.calls[0].database, std::nullopt);
}

TEST(SchemaTools, APortFailureNamesTheToolTheCodeAndTheMaskedMessage) {
  PortScript script;
  script.fail = [] {
    throw AppError(AppErrorKind::CONN_002, "Failed to get connection: postgres://app:hunter2@db.example/x");
  };
  const ToolContext context = recording_context(script, "db", DatabaseType::Postgresql);
  EXPECT_EQ(failure_text(list_tables_tool()->execute(nullptr, context)),
            "list_tables failed [CONN_002]: Failed to get connection: postgres://app:***@db.example/x");
  EXPECT_EQ(failure_text(list_databases_tool()->execute(nullptr, context))
                .rfind("list_databases failed [CONN_002]: ", 0),
            0u);
  EXPECT_EQ(failure_text(get_table_schema_tool()->execute({{"tables", {"t"}}}, context))
                .rfind("get_table_schema failed [CONN_002]: ", 0),
            0u);
  EXPECT_EQ(failure_text(search_columns_tool()->execute({{"pattern", "x"}}, context))
                .rfind("search_columns failed [CONN_002]: ", 0),
            0u);
  script.fail = [] { throw std::runtime_error("boom"); };
  EXPECT_EQ(failure_text(list_tables_tool()->execute(nullptr, context)),
            "list_tables failed [SYS_010]: boom");
}

}  // namespace
}  // namespace quillmere::testing
