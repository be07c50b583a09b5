#include <gtest/gtest.h>

#include "domain/database/table_structure.h"
#include "mssql/mssql_peer_fixture.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

const std::string kRowCount =
    "SELECT SUM(p.row_count) FROM sys.dm_db_partition_stats p JOIN sys.objects o ON p.object_id = "
    "o.object_id "
    "JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE o.name = @P2 AND s.name = @P1 AND p.index_id IN "
    "(0, 1)";

// A result set of one text column, a row per value.
json names(const std::vector<std::string>& values) {
  json rows = json::array();
  for (const auto& v : values) rows.push_back(json::array({v}));
  return {{"columns", {{{"name", "n"}, {"type", "nvarchar(128)"}}}}, {"rows", rows}};
}
json set(std::vector<std::string> types, json rows) {
  json columns = json::array();
  for (std::size_t i = 0; i < types.size(); ++i)
    columns.push_back({{"name", "c" + std::to_string(i)}, {"type", types[i]}});
  return {{"columns", columns}, {"rows", rows}};
}

json structure_sets(json column_rows) {
  const std::string t = "nvarchar(128)";
  return json::array(
      {names({"id"}), names({"a", "b"}), names({}), names({"id", "a"}),
       set({t, t, "varchar(3)", "nvarchar(4000)", "int", "int", "tinyint", "int", t}, column_rows),
       set({t, "bit", "bit", "nvarchar(60)", t, "tinyint"}, {{"PK_o", true, true, "CLUSTERED", "id", 1},
                                                             {"ix_ab", false, false, "NONCLUSTERED", "a", 1},
                                                             {"ix_ab", true, true, "ignored", "b", 2}}),
       set({t, t, t, t, "nvarchar(60)", "nvarchar(60)", "int", t},
           {{"fk_p", "a", "parent", "x", "NO_ACTION", "CASCADE", 1, "dbo"},
            {"fk_p", "b", "parent", "y", "NO_ACTION", "CASCADE", 2, "dbo"}}),
       set({t, "bit", "nvarchar(4000)"}, {{"tr", true, nullptr}}),
       set({t, "nvarchar(4000)"}, json::array({json::array({"ck", "([a]>(0))"})}))});
}

TEST(MssqlStructure, OneBatchAndACountGiveTheWholeStructure) {
  const std::string t = "nvarchar(128)";
  MssqlPeerFixture f(json{
      {"rules",
       {rule(
            mssql_structure_batch(),
            {{"results", structure_sets({{"id", "int", "NO", nullptr, 1, nullptr, 10, 0, nullptr},
                                         {"a", "nvarchar", "YES", "(N'')", 2, 50, nullptr, nullptr, "Latin1"},
                                         {"b", "decimal", "NO", "((0))", 3, nullptr, 18, 2, nullptr}})}}),
        rule(kRowCount, {{"results", {set({"bigint"}, {{42}})}}})}}});
  EXPECT_EQ(mssql_structure_batch().size(), 3146u);
  auto p = f.connect();
  const auto s = std::get<RelationalStructure>(p->get_table_structure(std::nullopt, "o'x").data);
  const auto rpc = f.events("rpc");
  ASSERT_GE(rpc.size(), 2u);
  EXPECT_EQ(rpc[rpc.size() - 2]["params"][2]["value"], "dbo");
  EXPECT_EQ(rpc[rpc.size() - 2]["params"][3]["value"], "o'x");
  ASSERT_EQ(s.columns.size(), 3u);
  EXPECT_TRUE(s.columns[0].is_primary_key && s.columns[0].is_indexed && !s.columns[0].is_unique);
  EXPECT_EQ(s.columns[1].data_type, "NVARCHAR(50)");
  EXPECT_EQ(s.columns[1].collation, "Latin1");
  EXPECT_TRUE(s.columns[1].is_foreign_key && s.columns[1].is_indexed);
  EXPECT_EQ(s.columns[2].data_type, "DECIMAL(18,2)");
  ASSERT_EQ(s.indexes.size(), 2u);
  EXPECT_EQ(
      s.indexes[1],
      (IndexInfo{
          .name = "ix_ab", .columns = {"a", "b"}, .index_type = "NONCLUSTERED", .plainly_inlineable = true}));
  ASSERT_EQ(s.foreign_keys.size(), 1u);
  EXPECT_EQ(s.foreign_keys[0], (ForeignKeyInfo{.name = "fk_p",
                                               .columns = {"a", "b"},
                                               .referenced_table = "parent",
                                               .referenced_columns = {"x", "y"},
                                               .on_delete = "NO ACTION",
                                               .on_update = "CASCADE",
                                               .referenced_schema = "dbo"}));
  EXPECT_EQ(s.triggers, (std::vector<TriggerInfo>{{.name = "tr", .definition = "", .enabled = false}}));
  EXPECT_EQ(s.check_constraints[0].expression, "([a]>(0))");
  EXPECT_EQ(s.table_properties->row_count, 42);
  EXPECT_EQ(s.table_properties->owner, "dbo");
  EXPECT_TRUE(s.is_editable);
}

TEST(MssqlStructure, AMissingTableOrAnOddBatchIsAnError) {
  MssqlPeerFixture f(
      json{{"rules",
            {rule(mssql_structure_batch(), {{"results", structure_sets(json::array())}}),
             rule(kRowCount, {{"error", {{"number", 229}, {"class", 14}, {"message", "denied"}}}})}}});
  auto p = f.connect();
  try {
    p->get_table_structure(std::string("master"), "sales.gone");
    FAIL() << "structure of a missing table";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code() + " " + e.message(),
              "RES_001 table structure: no visible relation sales.gone (absent or not granted)");
  }
}

TEST(MssqlStructure, AWrongSetCountIsReported) {
  MssqlPeerFixture f(json{{"rules", {rule(mssql_structure_batch(), {{"results", {names({"id"})}}})}}});
  auto p = f.connect();
  try {
    p->get_table_structure(std::nullopt, "t");
    FAIL() << "structure from one set";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "table structure: expected 9 result sets, got 1");
  }
}

}  // namespace
