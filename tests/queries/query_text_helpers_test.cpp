#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/database_schema_json.h"
#include "domain/database/explain_result_json.h"
#include "domain/database/query_result_json.h"
#include "services/database/execute/connection_target.h"
#include "services/database/sql_literals.h"

namespace quillmere {
namespace {

TEST(ConnectionTarget, NoCredentialsOrOptionsReachTheText) {
  struct Case {
    std::string url;
    std::optional<std::string> database;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"postgres://user:secret@db.local:5432/app?sslmode=require&password=x", "sales", "db.local:5432/sales"},
      {"postgres://user:p@ss/w@rd@db.local:5432/app", std::nullopt, "db.local:5432/app"},
      {"postgres://db.local/app?application_name=a@b", std::nullopt, "db.local/app"},
      {"mysql://root@127.0.0.1:3306", "shop", "127.0.0.1:3306/shop"},
      {"sqlite:///home/me/data.db", "main", "/home/me/data.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(target_text_of(c.url, c.database), c.target) << c.url;
}

TEST(SqlLiterals, ValuesByStyle) {
  struct Case {
    SqlStyle style;
    Json value;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {SqlStyle::Postgres, nullptr, "NULL"},
      {SqlStyle::Postgres, true, "TRUE"},
      {SqlStyle::Postgres, false, "FALSE"},
      {SqlStyle::SqlServer, true, "1"},
      {SqlStyle::MySql, false, "0"},
      {SqlStyle::Sqlite, 42, "42"},
      {SqlStyle::Sqlite, -2.5, "-2.5"},
      {SqlStyle::Sqlite, "it's", "'it''s'"},
      {SqlStyle::Sqlite, "", "''"},
      {SqlStyle::MySql, "a\\", "'a\\\\'"},
      {SqlStyle::Sqlite, Json::array({"a", "b'c"}), "'[\"a\",\"b''c\"]'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json_value_to_sql_literal(c.style, c.value), c.literal) << c.value.dump();
  EXPECT_EQ(export_dialect_for_type_name("MariaDB"), SqlStyle::MySql);
  EXPECT_EQ(export_dialect_for_type_name("Redshift"), SqlStyle::Postgres);
  for (const char* other : {"mysql", "Oracle", "clickhouse", "Redis"}) {
    EXPECT_EQ(export_dialect_for_type_name(other), SqlStyle::Other) << other;
  }
  // ClickHouse reads backslash escapes in its string literals, Oracle does not.
  const std::pair<const char*, const char*> literals[] = {
      {"clickhouse", "'a\\\\'"}, {"Oracle", "'a\\'"}, {"MariaDB", "'a\\\\'"}, {"PostgreSQL", "E'a\\\\'"}};
  for (const auto& [engine, literal] : literals) {
    EXPECT_EQ(json_value_to_sql_literal(export_literal_style_for_type_name(engine), "a\\"), literal)
        << engine;
  }
}

TEST(QueryRecordsJson, AbsentOptionalsAreLeftOut) {
  ResultColumn variant{.name = "v", .type = "sql_variant", .kind = std::nullopt};
  variant.type_structure = TypeStructure::Domain;
  EXPECT_EQ(
      write_result_columns_json({variant}).dump(),
      R"([{"name":"v","type":"sql_variant","kind":{"group":"variant"},"editability":"native",)"
      R"("nullable":false,"primaryKey":false,"unique":false,"autoIncrement":false,"typeStructure":"domain"}])");
  EXPECT_EQ(write_classification_json({true, StatementKind::Read}).dump(),
            R"({"kind":"read","isReadOnly":true})");

  ExplainResult plan{.query = "SELECT 1", .format = ExplainFormat::PlanRows, .raw = "SCAN"};
  EXPECT_EQ(write_explain_result_json(plan).dump(),
            R"({"query":"SELECT 1","format":"planRows","raw":"SCAN"})");
  plan.tree = PlanNode{.label = "Seq Scan"};
  plan.tree->children.push_back(PlanNode{.label = "Filter", .detail = "x > 1", .metrics = {{"rows", "10"}}});
  EXPECT_EQ(
      write_explain_result_json(plan)["tree"].dump(),
      R"({"label":"Seq Scan","children":[{"label":"Filter","detail":"x > 1","metrics":[{"key":"rows","value":"10"}]}]})");

  DatabaseSchema schema{
      .connection_id = "c1", .database_name = "db", .last_updated = "2026-01-01T00:00:00+00:00"};
  schema.tables.push_back(SchemaTable{.name = "t", .columns = {SchemaColumn{.name = "a", .type = "int"}}});
  EXPECT_EQ(write_database_schema_json(schema),
            R"({"connectionId":"c1","databaseName":"db","tables":[{"name":"t","type":"table","columns":)"
            R"([{"name":"a","type":"int","nullable":true}]}],"lastUpdated":"2026-01-01T00:00:00+00:00"})");
}

// Every member set, and texts that need escaping: the same text the compact document writer
// writes for the same members in the same order.
TEST(QueryTextHelpers, EveryMemberOfTheSchemaIsWrittenAsTheDocumentWriterWouldWriteIt) {
  DatabaseSchema schema{.connection_id = "c\"1",
                        .database_name = "d\nb",
                        .last_updated = "2026-01-01T00:00:00+00:00",
                        .version = "15.4"};
  schema.tables.push_back(SchemaTable{
      .name = "t\x01",
      .schema = "s\xff",
      .columns = {SchemaColumn{.name = "a",
                               .type = "int",
                               .nullable = false,
                               .is_primary_key = true,
                               .is_foreign_key = false,
                               .is_unique = true,
                               .default_value = "nextval('t_a_seq'::regclass)",
                               .comment = "caf\xc3\xa9",
                               .position = -2147483647 - 1},
                  SchemaColumn{.name = "b", .type = "text"}},
      .indexes = std::vector<std::string>{"t_pkey", "t/b"},
      .foreign_keys = {SchemaForeignKey{
                           .columns = {"a"}, .referenced_table = "u", .referenced_columns = {"id"}},
                       SchemaForeignKey{
                           .columns = {}, .referenced_table = "v", .referenced_columns = {}, .name = "fk"}},
      .comment = "tab\tle"});
  schema.views = std::vector<SchemaTable>{SchemaTable{.name = "w", .is_view = true}};
  schema.functions =
      std::vector<SchemaFunction>{SchemaFunction{.name = "f",
                                                 .schema = "public",
                                                 .parameters = std::vector<std::string>{"x int"},
                                                 .return_type = "int",
                                                 .comment = "c"},
                                  SchemaFunction{.name = "g"}};
  schema.procedures = std::vector<SchemaProcedure>{
      SchemaProcedure{.name = "p", .schema = "s", .parameters = std::vector<std::string>{}, .comment = "q"}};
  EXPECT_EQ(
      write_database_schema_json(schema),
      "{\"connectionId\":\"c\\\"1\",\"databaseName\":\"d\\nb\",\"tables\":[{\"name\":\"t\\u0001\",\"schema"
      "\":\"s\xef"
      "\xbf"
      "\xbd"
      "\",\"type\":\"table\",\"columns\":[{\"name\":\"a\",\"type\":\"int\",\"nullable\":false,\"is"
      "PrimaryKey\":true,\"isForeignKey\":false,\"isUnique\":true,\"defaultValue\":\"nextval('t"
      "_a_seq'::regclass)\",\"comment\":\"caf\xc3"
      "\xa9"
      "\",\"position\":-2147483648},{\"name\":\"b\",\"type\""
      ":\"text\",\"nullable\":true}],\"indexes\":[\"t_pkey\",\"t/b\"],\"foreignKeys\":[{\"columns\":["
      "\"a\"],\"referencedTable\":\"u\",\"referencedColumns\":[\"id\"]},{\"columns\":[],\"referenced"
      "Table\":\"v\",\"referencedColumns\":[],\"name\":\"fk\"}],\"comment\":\"tab\\tle\"}],\"views\":[{"
      "\"name\":\"w\",\"type\":\"view\",\"columns\":[]}],\"functions\":[{\"name\":\"f\",\"schema\":\"publi"
      "c\",\"parameters\":[\"x int\"],\"returnType\":\"int\",\"comment\":\"c\"},{\"name\":\"g\"}],\"proce"
      "dures\":[{\"name\":\"p\",\"schema\":\"s\",\"parameters\":[],\"comment\":\"q\"}],\"lastUpdated\":\""
      "2026-01-01T00:00:00+00:00\",\"version\":\"15.4\"}");
}

}  // namespace
}  // namespace quillmere
