#include <gtest/gtest.h>

#include "domain/database/metadata_answer.h"
#include "domain/database/metadata_queries.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/table_properties.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

const std::string kKeyLookup =
    "SELECT c.name FROM sys.objects o JOIN sys.schemas s ON s.schema_id = o.schema_id LEFT JOIN sys.indexes "
    "i "
    "ON i.object_id = o.object_id AND i.is_primary_key = 1 LEFT JOIN sys.index_columns ic ON ic.object_id = "
    "i.object_id AND ic.index_id = i.index_id AND ic.is_included_column = 0 LEFT JOIN sys.columns c ON "
    "c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE s.name = @P1 AND o.name = @P2 AND "
    "o.type IN ('U', 'V') ORDER BY ic.key_ordinal";

std::string row_count_sql(const std::string& table, const std::string& schema) {
  return "SELECT SUM(p.row_count) FROM sys.dm_db_partition_stats p JOIN sys.objects o ON p.object_id = "
         "o.object_id JOIN sys.schemas s ON o.schema_id = s.schema_id WHERE o.name = " +
         table + " AND s.name = " + schema + " AND p.index_id IN (0, 1)";
}

json key_rows(json rows) {
  return {{"results", {{{"columns", {{{"name", "name"}, {"type", "nvarchar(128)"}}}}, {"rows", rows}}}}};
}

std::string outcome(SqlServerProvider& p, const std::string& table) {
  try {
    const auto answer = p.get_primary_key_columns("master", table);
    if (answer.status == MetadataStatus::PermissionDenied) return "denied";
    std::string out = "found";
    for (const auto& k : answer.items) out += " " + k;
    return out;
  } catch (const AppError& e) {
    return e.code() + " " + e.message();
  }
}

// The peer answers by the parameters the lookup sends: @P1 schema, @P2 table.
TEST(MssqlPrimaryKey, LookupOutcomes) {
  struct Case {
    std::string table;
    json answer;
    std::string expected;
  } cases[] = {
      {"line", key_rows({{"order_id"}, {"line_no"}}), "found order_id line_no"},
      {"sales.heap", key_rows({{nullptr}}), "found"},
      {"x", key_rows(json::array()),
       "RES_001 primary-key lookup: no visible relation dbo.x (absent or not granted)"},
      {"secret",
       {{"error", {{"number", 229}, {"class", 14}, {"message", "The SELECT permission was denied"}}}},
       "denied"},
      {"odd",
       {{"error", {{"number", 8114}, {"class", 16}, {"message", "conversion"}}}},
       "QUERY_001 primary-key lookup failed for dbo.odd: Server error"},
      {"typed",
       {{"results", {{{"columns", {{{"name", "name"}, {"type", "int"}}}}, {"rows", {{7}}}}}}},
       "QUERY_001 primary-key lookup failed for dbo.typed: undecodable key column: cannot interpret "},
  };
  for (const auto& c : cases) {
    MssqlPeerFixture g(json{{"rules", {rule(kKeyLookup, c.answer)}}});
    auto q = g.connect();
    const std::string got = outcome(*q, c.table);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.table;
    const auto rpc = g.events("rpc").back();
    EXPECT_EQ(rpc["params"][1]["value"], "@P1 nvarchar(4000),@P2 nvarchar(4000)") << rpc.dump();
    EXPECT_EQ(rpc["params"][2]["value"], c.table.find('.') == std::string::npos ? "dbo" : "sales");
  }
}

TEST(MssqlPrimaryKey, ADeadConnectionIsTriedOnceMoreThenLost) {
  MssqlPeerFixture f(json{{"rules", {rule(kKeyLookup, {{"close_mid_response", true}})}}});
  auto p = f.connect();
  EXPECT_EQ(outcome(*p, "t"), "CONN_011 Connection lost - the database server is unreachable");
  EXPECT_EQ(f.events("rpc").size(), 2u);
}

TEST(MssqlPrimaryKey, InsideATransactionTheLookupRunsOnItsConnection) {
  MssqlPeerFixture f(json{{"rules", {rule(kKeyLookup, key_rows({{"id"}}))}}});
  ProviderConnectionConfig config;
  config.min_connections = 2;
  auto p = f.connect(config);
  p->begin_transaction();
  EXPECT_EQ(outcome(*p, "t"), "found id");
  p->rollback_transaction();
  // The descriptor of the transaction the peer began: the lookup ran on its connection.
  EXPECT_EQ(f.events("rpc").back()["descriptor"], "0807060504030201");
}

TEST(MssqlTableFacts, RowEstimatePropertiesAndLabels) {
  MssqlPeerFixture f(json{
      {"rules",
       {rule(row_count_sql("N'o''x'", "N'sales'"),
             {{"results", {{{"columns", {{{"name", ""}, {"type", "bigint"}}}}, {"rows", {{1234}}}}}}}),
        rule(row_count_sql("N'gone'", "N'dbo'"),
             {{"results", {{{"columns", {{{"name", ""}, {"type", "bigint"}}}}, {"rows", {{nullptr}}}}}}}),
        rule(row_count_sql("N'hidden'", "N'dbo'"),
             {{"error", {{"number", 297}, {"class", 16}, {"message", "no"}}}})}}});
  auto p = f.connect();
  EXPECT_EQ(p->estimate_table_row_count(std::string("sales"), "o'x"), 1234);
  EXPECT_EQ(p->estimate_table_row_count(std::string(""), "gone"), std::nullopt);
  EXPECT_EQ(p->get_table_properties(std::string("master"), "sales.o'x"),
            (TableProperties{.owner = "sales", .row_count = 1234}));
  EXPECT_EQ(p->get_table_properties(std::nullopt, "hidden"), (TableProperties{.owner = "dbo"}));

  EXPECT_EQ(p->structure_log_labels("master", "sa]les.t"),
            (StructureLogLabels{"-- STRUCTURE: [sa]]les].[t] (catalog batch)", "-- TABLE INFO: sa]les.t"}));
  EXPECT_EQ(p->structure_log_labels("master", "t").structure, "-- STRUCTURE: [dbo].[t] (catalog batch)");
  // A name outside the database's code page is written as a Unicode literal.
  const auto sql = p->columns_query_sql("master", "sales.\xe2\x82\xac'x");
  ASSERT_TRUE(sql);
  EXPECT_NE(sql->find("TABLE_SCHEMA = 'sales' AND TABLE_NAME = N'\xe2\x82\xac''x'"), std::string::npos)
      << *sql;
  const auto q = p->metadata_queries();
  EXPECT_EQ(q.current_database, "SELECT DB_NAME()");
}

}  // namespace
