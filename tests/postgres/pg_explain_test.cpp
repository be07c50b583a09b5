/*
 * Checks how a PostgreSQL plan becomes an ExplainResult with its query, format, raw text and, for
 * a usable JSON plan, a tree of nodes. The PgPlanTree tests hand written-out plans and rows
 * straight to the conversion functions and need no server. The PgExplain test goes through a
 * connected provider and reads the plans a real server gives.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "providers/database/postgres/pg_plan_tree.h"
#include "support/result_rows_json.h"

namespace quillmere {
namespace {

TEST(PgPlanTree, BuildsNodesWithDetailMetricsAndChildren) {
  const Json plan = Json::parse(R"json({
    "Node Type": "Nested Loop", "Plan Rows": 1000.0, "Total Cost": 35.5,
    "Plans": [
      {"Node Type": "Index Scan", "Relation Name": "orders", "Index Name": "orders_pkey",
       "Index Cond": "(id = 1)", "Filter": "(x > 2)", "Actual Rows": 3, "Actual Total Time": 2.345678},
      {"Node Type": "Seq Scan", "Relation Name": "items", "Filter": "(y < 5)", "Plans": [7]}
    ]})json");
  const PlanNode node = pg_plan_node_from_json(plan);
  EXPECT_EQ(node.label, "Nested Loop");
  EXPECT_FALSE(node.detail);
  // Figures are formatted by kind: 1000.0 rows loses its fraction, cost 35.5 gains a second
  // decimal, and 2.345678 ms below is rounded to 2.35.
  EXPECT_EQ(node.metrics, (std::vector<PlanMetric>{{"rows", "1000"}, {"cost", "35.50"}}));
  ASSERT_EQ(node.children.size(), 2u);
  // This node has both a condition and a filter, and its detail shows only the condition; the next
  // has a filter alone, so that is shown.
  EXPECT_EQ(node.children[0].detail, "on orders \u00B7 using orders_pkey \u00B7 cond: (id = 1)");
  EXPECT_EQ(node.children[0].metrics, (std::vector<PlanMetric>{{"actual rows", "3"}, {"actual ms", "2.35"}}));
  EXPECT_EQ(node.children[1].detail, "on items \u00B7 filter: (y < 5)");
  ASSERT_EQ(node.children[1].children.size(), 1u);
  // The child given as the bare number 7 still becomes a node, with a fallback label.
  EXPECT_EQ(node.children[1].children[0].label, "Node");
}

TEST(PgPlanTree, UnexpectedShapesGiveNoTree) {
  const auto from = [](Json cell) {
    return pg_explain_result_from_rows("q", ExplainFormat::Json,
                                       testing::rows_of(Json::array({Json::array({cell})})));
  };
  EXPECT_FALSE(from("not json").tree);
  EXPECT_EQ(from("not json").raw, "not json");
  EXPECT_FALSE(from(Json::parse("[]")).tree);
  EXPECT_FALSE(from(Json::parse(R"([{"NoPlan": 1}])")).tree);
  EXPECT_EQ(pg_explain_result_from_rows("q", ExplainFormat::Json, ResultRows()).raw, "");
  const ExplainResult text = pg_explain_result_from_rows(
      "q", ExplainFormat::Text, testing::rows_of(Json::parse(R"([["line 1"], [], ["line 2"]])")));
  // The middle row has no cells and adds no line.
  EXPECT_EQ(text.raw, "line 1\nline 2");
  EXPECT_FALSE(text.tree);
}

class PgExplain : public testing::PgProviderTest {};

TEST_F(PgExplain, ExplainsWithAJsonPlanTree) {
  provider_->execute_write("CREATE TABLE orders (id int PRIMARY KEY, total int)", {});
  const ExplainResult result = provider_->explain("explain SELECT * FROM orders WHERE total > 3");
  EXPECT_EQ(result.query, "explain SELECT * FROM orders WHERE total > 3");
  EXPECT_EQ(result.format, ExplainFormat::Json);
  ASSERT_TRUE(result.tree);
  EXPECT_EQ(result.tree->label, "Seq Scan");
  EXPECT_EQ(result.tree->detail, "on orders \u00B7 filter: (total > 3)");

  const ExplainResult analyzed = provider_->explain_analyze("SELECT * FROM orders");
  ASSERT_TRUE(analyzed.tree);
  const auto& metrics = analyzed.tree->metrics;
  // The measured figures follow two others, so the size must hold before indexes 2 and 3 are read.
  ASSERT_EQ(metrics.size(), 4u);
  EXPECT_EQ(metrics[2].key, "actual rows");
  EXPECT_EQ(metrics[3].key, "actual ms");
}

}  // namespace
}  // namespace quillmere
