/*
 * Checks how the provider turns SQL Server catalog queries into its own lists of databases,
 * tables, routines and columns. The peer picks its reply by query text, so the rules repeat the
 * statements the provider sends, and a query changed there must be changed here too. Column data
 * comes from four queries, one for the columns and one for each kind of key, which the provider
 * merges. The last test follows the errors from a dead connection, a server error and a
 * disconnected provider.
 */
#include <gtest/gtest.h>

#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "mssql/mssql_peer_fixture.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

// Builds a reply with one result set: "results" is an array, here with a single object that holds
// the columns and rows.
json result(json columns, json rows) { return {{"results", {{{"columns", columns}, {"rows", rows}}}}}; }
json col(const std::string& name, const std::string& type) { return {{"name", name}, {"type", type}}; }
// Rows of one cell each (a braced single text would be read as the text itself).
json cells(const std::vector<std::string>& values) {
  json rows = json::array();
  for (const auto& v : values) rows.push_back(json::array({v}));
  return rows;
}

const std::string kTables =
    "SELECT s.name AS schema_name, t.name AS table_name, t.type_desc FROM sys.objects t JOIN sys.schemas s "
    "ON "
    "t.schema_id = s.schema_id WHERE t.type IN ('U', 'V') ORDER BY s.name, t.name";
const std::string kRoutines =
    "SELECT ROUTINE_NAME, ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES ORDER BY ROUTINE_SCHEMA, "
    "ROUTINE_NAME";

// table and schema must arrive as finished literals such as N'sales', while kind is quoted here.
// One text serves the three constraint types, so their rules differ only in that word.
std::string key_sql(const std::string& kind, const std::string& table, const std::string& schema) {
  return "SELECT kcu.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN "
         "INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND "
         "tc.TABLE_SCHEMA "
         "= kcu.TABLE_SCHEMA WHERE tc.CONSTRAINT_TYPE = '" +
         kind + "' AND tc.TABLE_NAME = " + table + " AND tc.TABLE_SCHEMA = " + schema;
}

TEST(MssqlCatalog, ListsDatabasesTablesViewsThenRoutines) {
  MssqlPeerFixture f(json{
      {"rules",
       {rule("SELECT name FROM sys.databases ORDER BY name",
             result({col("name", "nvarchar(128)")}, cells({"master", "", "model", "msdb", "tempdb"}))),
        rule("SELECT DB_NAME()", result({col("n", "nvarchar(128)")}, cells({"shop"}))),
        rule(kTables, result({col("s", "nvarchar(128)"), col("t", "nvarchar(128)"), col("d", "nvarchar(60)")},
                             {{"dbo", "orders", "USER_TABLE"}, {"sales", "v", "VIEW"}})),
        rule(kRoutines, result({col("n", "nvarchar(128)"), col("t", "nvarchar(20)")},
                               json::array({json::array({"", "FUNCTION"}), json::array({"p", "PROCEDURE"}),
                                            json::array({"f", "function"})})))}}});
  auto p = f.connect();
  // Five names come from the peer and four are expected: the empty one is dropped and the server's
  // order is kept.
  EXPECT_EQ(p->list_databases(), (std::vector<std::string>{"master", "model", "msdb", "tempdb"}));
  EXPECT_EQ(p->current_database(), "shop");
  // USER_TABLE becomes TABLE and the lower-case function becomes FUNCTION. Routines follow the
  // tables and carry no schema, and the one with an empty name is left out.
  EXPECT_EQ(p->list_tables(std::nullopt, true),
            (std::vector<TableListEntry>{{.name = "orders", .type = "TABLE", .schema = "dbo"},
                                         {.name = "v", .type = "VIEW", .schema = "sales"},
                                         {.name = "p", .type = "PROCEDURE"},
                                         {.name = "f", .type = "FUNCTION"}}));
  // Local answers, no round trip, also inside a transaction.
  const auto before = f.statements().size();
  // No rule knows this name: the answer is the given name with dbo and TABLE filled in, so it does
  // not show that the table exists.
  EXPECT_EQ(p->get_table_info(std::nullopt, "anything"),
            (TableInfo{.name = "anything", .schema = "dbo", .type = "TABLE"}));
  EXPECT_EQ(p->get_database_info("x").size, "0");
  EXPECT_EQ(f.statements().size(), before);
}

TEST(MssqlCatalog, ColumnsCarryTypesKeysAndUnicodeNames) {
  // The bytes e2 82 ac are the euro sign in UTF-8. The quote inside the name is doubled for the
  // literal, and the N prefix makes it Unicode text.
  const std::string table = "N'o''x\xe2\x82\xac'";
  const std::string schema = "N'sales'";
  MssqlPeerFixture f(
      json{{"rules",
            {rule("SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, c.COLUMN_DEFAULT, c.ORDINAL_POSITION, "
                  "c.CHARACTER_MAXIMUM_LENGTH, c.NUMERIC_PRECISION, c.NUMERIC_SCALE FROM "
                  "INFORMATION_SCHEMA.COLUMNS c "
                  "WHERE c.TABLE_NAME = " +
                      table + " AND c.TABLE_SCHEMA = " + schema + " ORDER BY c.ORDINAL_POSITION",
                  result({col("n", "nvarchar(128)"), col("t", "nvarchar(128)"), col("nl", "varchar(3)"),
                          col("d", "nvarchar(4000)"), col("o", "int"), col("l", "int"), col("p", "tinyint"),
                          col("s", "int")},
                         {{"id", "int", "NO", nullptr, 1, nullptr, 10, 0},
                          {"customer_id", "int", "YES", nullptr, 2, nullptr, 10, 0},
                          {"note", "nvarchar", "YES", "(N'')", 3, -1, nullptr, nullptr},
                          {"price", "decimal", "NO", "((0))", 4, nullptr, 10, 2}})),
             rule(key_sql("PRIMARY KEY", table, schema), result({col("c", "nvarchar(128)")}, cells({"id"}))),
             rule(key_sql("FOREIGN KEY", table, schema),
                  result({col("c", "nvarchar(128)")}, cells({"customer_id"}))),
             rule(key_sql("UNIQUE", table, schema), result({col("c", "nvarchar(128)")}, json::array()))}}});
  auto p = f.connect();
  // The name carries its schema before the dot, and the two parts must reach the queries as
  // separate literals.
  const auto columns = p->get_table_columns(std::nullopt, "sales.o'x\xe2\x82\xac");
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].data_type, "INT");
  // The UNIQUE query returns no rows, so is_unique follows from the primary key alone.
  EXPECT_TRUE(columns[0].is_primary_key && columns[0].is_unique && !columns[0].nullable);
  EXPECT_TRUE(columns[1].is_foreign_key && !columns[1].is_primary_key && columns[1].nullable);
  // The server reports a length of -1 for a MAX column.
  EXPECT_EQ(columns[2].data_type, "NVARCHAR(MAX)");
  EXPECT_EQ(columns[2].default_value, "(N'')");
  EXPECT_EQ(columns[3].data_type, "DECIMAL(10,2)");
  EXPECT_EQ(columns[3].ordinal_position, 4);
  EXPECT_FALSE(columns[3].is_unique);
}

TEST(MssqlCatalog, TypeTexts) {
  struct Case {
    std::string type;
    std::optional<std::int64_t> length, precision, scale;
    std::string text;
  } cases[] = {{"nvarchar", -1, {}, {}, "NVARCHAR(MAX)"}, {"nvarchar", 50, {}, {}, "NVARCHAR(50)"},
               {"varchar", 0, {}, {}, "VARCHAR"},         {"decimal", {}, 10, 2, "DECIMAL(10,2)"},
               {"numeric", {}, 5, {}, "NUMERIC(5)"},      {"numeric", {}, {}, 2, "NUMERIC"},
               {"datetime2", {}, 27, 7, "DATETIME2"},     {"int", {}, 10, 0, "INT"}};
  // Numbers are used only where the type takes them: precision 5 alone gives NUMERIC(5), while a
  // scale without precision, a varchar length of 0 and the figures for datetime2 and int add
  // nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(mssql_column_type_text(c.type, c.length, c.precision, c.scale), c.text) << c.type;
  }
  EXPECT_EQ(mssql_name_literal("o'x"), "N'o''x'");
}

TEST(MssqlCatalog, ADeadConnectionIsRetriedOnceThenReported) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule("SELECT name FROM sys.databases ORDER BY name", {{"close_mid_response", true}}),
             rule("SELECT DB_NAME()", {{"error", {{"number", 208}, {"class", 16}, {"message", "no"}}}})}}});
  auto p = f.connect();
  const auto logins = f.events("login").size();
  try {
    p->list_databases();
    FAIL() << "listed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "CONN_011");
  }
  const auto statements = f.statements();
  // The peer drops the connection each time, so two sightings mean the first try and exactly one
  // retry. The extra login below shows that a new connection was opened for it.
  EXPECT_EQ(std::count(statements.begin(), statements.end(), "SELECT name FROM sys.databases ORDER BY name"),
            2);
  EXPECT_GT(f.events("login").size(), logins);
  try {
    p->current_database();
    FAIL() << "answered";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "QUERY_001");
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(e.message().rfind("Query failed: ", 0), 0u) << e.message();
  }
  // A disconnected provider answers with CONN_008, which sets it apart from the lost connection
  // above.
  p->disconnect();
  try {
    p->list_tables(std::nullopt, false);
    FAIL() << "listed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "CONN_008");
  }
}

}  // namespace
