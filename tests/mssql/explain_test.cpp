#include <gtest/gtest.h>

#include "domain/database/explain_result.h"
#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

ProviderConnectionConfig one_connection() {
  ProviderConnectionConfig c;
  c.min_connections = 1;
  c.max_connections = 1;
  c.acquire_timeout = std::chrono::seconds(2);
  return c;
}

json error(int number, const std::string& message) {
  return {{"error", {{"number", number}, {"class", 16}, {"message", message}}}};
}

// The plan arrives in pieces, as long XML does, one row per piece.
json plan_rows(const std::vector<std::string>& pieces) {
  json rows = json::array();
  for (const auto& p : pieces) rows.push_back(json::array({p}));
  return {{"results",
           {{{"columns", {{{"name", "Microsoft SQL Server 2005 XML Showplan"}, {"type", "nvarchar(max)"}}}},
             {"rows", rows}}}}};
}

TEST(MssqlExplain, TheEstimatedPlanIsReadBetweenTheTwoSettings) {
  MssqlPeerFixture f(json{
      {"rules",
       {rule("SET SHOWPLAN_XML ON", {{"done_counts", json::array()}}),
        rule("SET SHOWPLAN_XML OFF", {{"done_counts", json::array()}}),
        rule("SELECT * FROM t", plan_rows({"<ShowPlanXML><RelOp PhysicalOp=\"Table Scan\" LogicalOp=\"Table ",
                                           "Scan\" EstimateRows=\"3\"/></ShowPlanXML>"}))}}});
  auto p = f.connect(one_connection());
  const ExplainResult r = p->explain("  explain\tSELECT * FROM t");
  EXPECT_EQ(r.query, "  explain\tSELECT * FROM t");
  EXPECT_EQ(r.format, ExplainFormat::Text);
  EXPECT_EQ(r.raw,
            "<ShowPlanXML><RelOp PhysicalOp=\"Table Scan\" LogicalOp=\"Table Scan\" "
            "EstimateRows=\"3\"/></ShowPlanXML>");
  ASSERT_TRUE(r.tree);
  EXPECT_EQ(r.tree->label, "Table Scan");
  EXPECT_EQ(r.tree->metrics, (std::vector<PlanMetric>{{"rows", "3"}}));
  // Plain batches, not parameterised calls; the option switched off again, so the connection is
  // kept: the next statement runs on it without a new login.
  EXPECT_EQ(f.events("rpc").size(), 0u);
  p->explain("SELECT * FROM t");
  EXPECT_EQ(f.events("login").size(), 1u);
  EXPECT_EQ(f.statements(), (std::vector<std::string>{"SELECT 1", "SET SHOWPLAN_XML ON", "SELECT * FROM t",
                                                      "SET SHOWPLAN_XML OFF", "SET SHOWPLAN_XML ON",
                                                      "SELECT * FROM t", "SET SHOWPLAN_XML OFF"}));
}

// The statement really runs under STATISTICS XML: inside a transaction that is rolled back
// whether it succeeded or failed, so a plan never changes data.
TEST(MssqlExplain, AnalyzeRunsInsideARolledBackTransactionAndAFailureStillSwitchesStatisticsOff) {
  MssqlPeerFixture f(json{{"rules",
                           {rule("SET STATISTICS XML ON", {{"done_counts", json::array()}}),
                            rule("SET STATISTICS XML OFF", {{"done_counts", json::array()}}),
                            rule("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", {{"transaction", "rollback"}}),
                            rule("DELETE FROM t", plan_rows({"<RelOp PhysicalOp=\"Table Delete\"/>"})),
                            rule("SELECT * FROM nowhere", error(208, "Invalid object name 'nowhere'."))}}});
  auto p = f.connect(one_connection());
  const ExplainResult plan = p->explain_analyze("DELETE FROM t");
  EXPECT_NE(plan.raw.find("Table Delete"), std::string::npos);
  const auto ran = f.statements();
  EXPECT_EQ(std::vector<std::string>(ran.end() - 5, ran.end()),
            (std::vector<std::string>{"SET STATISTICS XML ON", "BEGIN TRANSACTION", "DELETE FROM t",
                                      "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", "SET STATISTICS XML OFF"}));
  // The statement ran with the transaction's descriptor, the switch-off without one.
  const auto batches = f.events("batch");
  EXPECT_NE(batches[batches.size() - 3]["descriptor"], "0000000000000000");
  EXPECT_EQ(batches.back()["descriptor"], "0000000000000000");
  try {
    p->explain_analyze("SELECT * FROM nowhere");
    FAIL() << "explained";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "QUERY_001");
    EXPECT_EQ(e.message().rfind("Explain failed: ", 0), 0u) << e.message();
    EXPECT_NE(e.message().find("Invalid object name 'nowhere'."), std::string::npos) << e.message();
  }
  const auto s = f.statements();
  EXPECT_EQ(std::vector<std::string>(s.end() - 5, s.end()),
            (std::vector<std::string>{"SET STATISTICS XML ON", "BEGIN TRANSACTION", "SELECT * FROM nowhere",
                                      "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", "SET STATISTICS XML OFF"}));
}

TEST(MssqlExplain, SettingFailuresNameTheSetting) {
  MssqlPeerFixture f(json{{"rules",
                           {rule("SET SHOWPLAN_XML ON", error(262, "SHOWPLAN permission denied")),
                            rule("SET STATISTICS XML ON", {{"done_counts", json::array()}}),
                            rule("SET STATISTICS XML OFF", error(50000, "cannot")),
                            rule("SELECT 2", plan_rows({"<RelOp PhysicalOp=\"Constant Scan\"/>"}))}}});
  auto p = f.connect(one_connection());
  try {
    p->explain("SELECT 2");
    FAIL() << "explained";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "QUERY_001");
    EXPECT_EQ(e.message().rfind("SET SHOWPLAN_XML ON: ", 0), 0u) << e.message();
  }
  EXPECT_EQ(f.statements().back(), "SET SHOWPLAN_XML ON");  // the statement was not sent
  const auto logins = f.events("login").size();
  try {
    p->explain_analyze("SELECT 2");
    FAIL() << "explained";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message().rfind("SET STATISTICS XML OFF: ", 0), 0u) << e.message();
  }
  // The option may still be on: that connection is closed, the next statement gets a new one.
  EXPECT_EQ(p->execute_read("SELECT 1", {}).rows.size(), 1u);
  EXPECT_GT(f.events("login").size(), logins);
}

TEST(MssqlExplain, NeverUsesTheTransactionsConnection) {
  MssqlPeerFixture f(json{{"rules",
                           {rule("SET SHOWPLAN_XML ON", {{"done_counts", json::array()}}),
                            rule("SET SHOWPLAN_XML OFF", {{"done_counts", json::array()}}),
                            rule("SELECT 3", plan_rows({"<RelOp PhysicalOp=\"Constant Scan\"/>"}))}}});
  ProviderConnectionConfig config = one_connection();
  config.max_connections = 2;
  auto p = f.connect(config);
  p->begin_transaction();
  EXPECT_EQ(p->explain("SELECT 3").tree->label, "Constant Scan");
  for (const auto& e : f.events("batch")) {
    if (e.value("text", "").rfind("SET SHOWPLAN", 0) == 0) {
      EXPECT_EQ(e.value("descriptor", ""), "0000000000000000") << e.dump();
    }
  }
  p->rollback_transaction();
  SqlServerProvider unconnected{ProviderConnectionConfig{}};
  try {
    unconnected.explain("SELECT 1");
    FAIL() << "explained";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code() + " " + e.message(), "CONN_008 Not connected to database");
  }
}

}  // namespace

namespace {

TEST(MssqlExplain, ALostConnectionEndsTheExplainAtOnce) {
  MssqlPeerFixture f(json{{"rules", {rule("SELECT 4", {{"close_mid_response", true}})}}});
  auto p = f.connect(one_connection());
  try {
    p->explain("SELECT 4");
    FAIL() << "explained";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code() + " " + e.message(), "CONN_011 Connection lost - the database server is unreachable");
  }
  EXPECT_EQ(f.statements().back(), "SELECT 4");  // nothing more on the dead connection
  EXPECT_EQ(p->execute_read("SELECT 1", {}).rows.size(), 1u);
}

}  // namespace
