#include <gtest/gtest.h>

#include "domain/database/database_schema.h"
#include "mssql/mssql_peer_fixture.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

json result(json columns, json rows) { return {{"results", {{{"columns", columns}, {"rows", rows}}}}}; }

json column_rows(json rows) {
  const std::string t = "nvarchar(128)";
  json columns = json::array();
  for (const auto& type : {t, t, std::string("varchar(3)"), std::string("nvarchar(4000)"), std::string("int"),
                           std::string("int"), std::string("tinyint"), std::string("int")}) {
    columns.push_back({{"name", "c"}, {"type", type}});
  }
  return result(columns, rows);
}

json name_rows(json rows) { return result({{{"name", "n"}, {"type", "nvarchar(128)"}}}, rows); }

std::string primary_key_in_order(const std::string& table) {
  return "SELECT kcu.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN "
         "INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND "
         "tc.TABLE_SCHEMA "
         "= kcu.TABLE_SCHEMA WHERE tc.CONSTRAINT_TYPE = 'PRIMARY KEY' AND tc.TABLE_NAME = " +
         table + " AND tc.TABLE_SCHEMA = N'dbo' ORDER BY kcu.ORDINAL_POSITION";
}

TEST(MssqlDdl, CreateTableFromTheCatalogueWithTheKeyInKeyOrder) {
  MssqlPeerFixture f(json{{"rules",
                           {rule(mssql_columns_statement("line", "dbo"),
                                 column_rows({{"order_id", "int", "NO", nullptr, 1, nullptr, 10, 0},
                                              {"line_no", "int", "NO", nullptr, 2, nullptr, 10, 0},
                                              {"qty", "int", "NO", "((0))", 3, nullptr, 10, 0},
                                              {"note", "varchar", "YES", nullptr, 4, -1, nullptr, nullptr}})),
                            rule(primary_key_in_order("N'line'"), name_rows({{"line_no"}, {"order_id"}}))}}});
  auto p = f.connect();
  EXPECT_EQ(p->get_table_ddl(std::nullopt, "line"),
            "CREATE TABLE [dbo].[line] (\n"
            "    [order_id] INT NOT NULL,\n"
            "    [line_no] INT NOT NULL,\n"
            "    [qty] INT DEFAULT ((0)) NOT NULL,\n"
            "    [note] VARCHAR(MAX) NULL,\n"
            "    PRIMARY KEY ([line_no], [order_id])\n"
            ");");
  try {
    p->get_table_ddl(std::nullopt, "gone");
    FAIL() << "DDL of a missing table";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code() + " " + e.message(), "QUERY_001 Table dbo.gone has no columns or does not exist");
  }
}

TEST(MssqlDdl, RoutineDefinitionsAreLookedUpByTheirBracketedName) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule("SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[a.b''c]'))",
                  name_rows({{"CREATE PROCEDURE x AS SELECT 1"}})),
             rule("SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[hidden]'))", name_rows({{nullptr}}))}}});
  auto p = f.connect();
  EXPECT_EQ(p->get_routine_ddl(std::string("master"), "dbo.a.b'c", "PROCEDURE", std::nullopt),
            "CREATE PROCEDURE x AS SELECT 1");
  try {
    p->get_routine_ddl(std::nullopt, "hidden", "FUNCTION", std::nullopt);
    FAIL() << "definition of a hidden routine";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "No definition found for routine hidden");
  }
}

TEST(MssqlDdl, TheSchemaCacheHoldsTablesAndViewsWithColumnsAndKeys) {
  const std::string t = "nvarchar(128)";
  MssqlPeerFixture f(json{
      {"rules",
       {rule(
            "SELECT s.name AS schema_name, t.name AS table_name, t.type_desc FROM sys.objects t JOIN "
            "sys.schemas s "
            "ON t.schema_id = s.schema_id WHERE t.type IN ('U', 'V') ORDER BY s.name, t.name",
            result({{{"name", "s"}, {"type", t}}, {{"name", "t"}, {"type", t}}, {{"name", "d"}, {"type", t}}},
                   {{"dbo", "line", "USER_TABLE"}, {"dbo", "v", "VIEW"}})),
        rule("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES ORDER BY ROUTINE_SCHEMA, "
             "ROUTINE_NAME",
             name_rows({{"p"}})),
        rule(mssql_columns_statement("line", "dbo"),
             column_rows({{"order_id", "int", "NO", nullptr, 1, nullptr, 10, 0}})),
        rule(mssql_columns_statement("v", "dbo"),
             {{"error", {{"number", 229}, {"class", 14}, {"message", "denied"}}}}),
        rule(
            "SELECT fk.name, cpa.name AS src_col, rt.name AS ref_table, cref.name AS ref_col, "
            "fk.delete_referential_action_desc, fk.update_referential_action_desc, fkc.constraint_column_id, "
            "SCHEMA_NAME(rt.schema_id) AS ref_schema FROM sys.foreign_keys fk JOIN sys.foreign_key_columns "
            "fkc ON "
            "fk.object_id = fkc.constraint_object_id JOIN sys.objects pt ON fk.parent_object_id = "
            "pt.object_id "
            "JOIN sys.schemas s ON pt.schema_id = s.schema_id JOIN sys.columns cpa ON fkc.parent_object_id = "
            "cpa.object_id AND fkc.parent_column_id = cpa.column_id JOIN sys.objects rt ON "
            "fk.referenced_object_id "
            "= rt.object_id JOIN sys.columns cref ON fkc.referenced_object_id = cref.object_id AND "
            "fkc.referenced_column_id = cref.column_id WHERE pt.name = N'line' AND s.name = N'dbo' ORDER BY "
            "fk.name, fkc.constraint_column_id",
            result({{{"name", "a"}, {"type", t}},
                    {{"name", "b"}, {"type", t}},
                    {{"name", "c"}, {"type", t}},
                    {{"name", "d"}, {"type", t}},
                    {{"name", "e"}, {"type", t}},
                    {{"name", "f"}, {"type", t}},
                    {{"name", "g"}, {"type", "int"}},
                    {{"name", "h"}, {"type", t}}},
                   {{"fk_o", "order_id", "orders", "id", "CASCADE", "NO_ACTION", 1, "dbo"}}))}}});
  auto p = f.connect();
  const DatabaseSchema schema = p->list_schema_objects("shop");
  EXPECT_EQ(schema.database_name, "shop");
  ASSERT_EQ(schema.tables.size(), 2u);
  EXPECT_EQ(schema.tables[0].columns.size(), 1u);
  EXPECT_EQ(schema.tables[0].columns[0].type, "INT");
  EXPECT_EQ(schema.tables[0].foreign_keys,
            (std::vector<SchemaForeignKey>{
                {.columns = {"order_id"}, .referenced_table = "orders", .referenced_columns = {"id"}}}));
  EXPECT_TRUE(schema.tables[1].is_view);
  EXPECT_TRUE(schema.tables[1].columns.empty());
  EXPECT_FALSE(schema.last_updated.empty());
}

}  // namespace
