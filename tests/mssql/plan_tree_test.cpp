#include <gtest/gtest.h>

#include <string>

#include "providers/database/mssql/mssql_plan_tree.h"

using namespace quillmere;

namespace {

// A showplan shaped as the server writes it: the statement's plan under QueryPlan, RelOps nested
// inside their operator elements.
const std::string kNestedLoops =
    R"(<ShowPlanXML xmlns="http://schemas.microsoft.com/sqlserver/2004/07/showplan">
<BatchSequence><Batch><Statements><StmtSimple StatementText="SELECT ..."><QueryPlan>
<RelOp NodeId="0" PhysicalOp="Nested Loops" LogicalOp="Inner Join" EstimateRows="12.5" EstimatedTotalSubtreeCost="0.0331">
  <OutputList/>
  <NestedLoops Optimized="false">
    <RelOp NodeId="1" PhysicalOp="Clustered Index Scan" LogicalOp="Clustered Index Scan" EstimateRows="10" EstimatedTotalSubtreeCost="0.0032">
      <IndexScan Ordered="0"><RelOp NodeId="2" PhysicalOp="Compute Scalar" LogicalOp="Compute Scalar" EstimateRows="10"></RelOp></IndexScan>
    </RelOp>
    <RelOp NodeId="3" LogicalOp="Filter" Note="a &gt; b">
      <Filter><RelOp NodeId="4" PhysicalOp="Index Seek" /></Filter>
    </RelOp>
  </NestedLoops>
</RelOp>
</QueryPlan></StmtSimple></Statements></Batch></BatchSequence></ShowPlanXML>)";

TEST(MssqlPlanTree, NestedOperatorsBecomeATreeOfDepthThree) {
  const auto tree = mssql_plan_tree(kNestedLoops);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->label, "Nested Loops");
  EXPECT_EQ(tree->detail, "Inner Join");
  EXPECT_EQ(tree->metrics, (std::vector<PlanMetric>{{"rows", "12.5"}, {"cost", "0.0331"}}));
  ASSERT_EQ(tree->children.size(), 2u);

  const PlanNode& scan = tree->children[0];
  EXPECT_EQ(scan.label, "Clustered Index Scan");
  EXPECT_EQ(scan.detail, "Clustered Index Scan");
  EXPECT_EQ(scan.metrics, (std::vector<PlanMetric>{{"rows", "10"}, {"cost", "0.0032"}}));
  ASSERT_EQ(scan.children.size(), 1u);
  EXPECT_EQ(scan.children[0].label, "Compute Scalar");
  EXPECT_TRUE(scan.children[0].children.empty());

  // LogicalOp alone is the label, not a detail; a self-closing RelOp has no children.
  const PlanNode& filter = tree->children[1];
  EXPECT_EQ(filter.label, "Filter");
  EXPECT_FALSE(filter.detail);
  EXPECT_TRUE(filter.metrics.empty());
  ASSERT_EQ(filter.children.size(), 1u);
  EXPECT_EQ(filter.children[0].label, "Index Seek");
  EXPECT_TRUE(filter.children[0].children.empty());
}

TEST(MssqlPlanTree, TextCases) {
  struct Case {
    const char* name;
    std::string xml;
    std::optional<std::string> label;  // none: no tree
    std::size_t children;
  } cases[] = {
      {"no RelOp", "<ShowPlanXML><Batch/></ShowPlanXML>", std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
      {"RelOp at the very end", "<x/><RelOp", std::nullopt, 0},
      {"a longer name is not a RelOp", "<RelOpX PhysicalOp=\"A\"><RelOp PhysicalOp=\"B\"/></RelOpX>", "B", 0},
      {"no operator attributes", "<RelOp NodeId=\"0\"></RelOp>", "Operator", 0},
      {"single quotes count as absent", "<RelOp PhysicalOp='Sort' LogicalOp=\"Sort\"></RelOp>", "Sort", 0},
      {"a quoted > stays in the tag",
       "<RelOp Note=\"a>b\" PhysicalOp=\"Top\"><RelOp\tPhysicalOp=\"Scan\"/></RelOp>", "Top", 1},
      {"unterminated element", "<RelOp PhysicalOp=\"Hash Match\"><RelOp PhysicalOp=\"Scan\"></RelOp>",
       "Hash Match", 1},
      {"unterminated tag", "<RelOp PhysicalOp=\"Sort", std::nullopt, 0},
      {"RelOpX closing tags do not end the element",
       "<RelOp PhysicalOp=\"A\"><RelOpX></RelOpX><RelOp PhysicalOp=\"B\"></RelOp></RelOp>", "A", 1},
  };
  for (const auto& c : cases) {
    const auto tree = mssql_plan_tree(c.xml);
    if (std::string(c.name) == "unterminated tag") {
      // The attribute value runs to the end of the text.
      ASSERT_TRUE(tree) << c.name;
      EXPECT_EQ(tree->label, "Sort") << c.name;
      continue;
    }
    ASSERT_EQ(tree.has_value(), c.label.has_value()) << c.name;
    if (!tree) continue;
    EXPECT_EQ(tree->label, *c.label) << c.name;
    EXPECT_EQ(tree->children.size(), c.children) << c.name;
  }
}

TEST(MssqlPlanTree, OnlyTheFirstStatementsPlanIsRead) {
  const auto tree =
      mssql_plan_tree("<RelOp PhysicalOp=\"First\"></RelOp><RelOp PhysicalOp=\"Second\"></RelOp>");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->label, "First");
  EXPECT_TRUE(tree->children.empty());
}

TEST(MssqlPlanTree, DeepNestingIsCutInsteadOfExhaustingTheStack) {
  std::string xml;
  for (int i = 0; i < 20000; ++i) xml += "<RelOp PhysicalOp=\"N\">";
  const auto tree = mssql_plan_tree(xml);
  ASSERT_TRUE(tree);
  std::size_t depth = 1;
  for (const PlanNode* n = &*tree; !n->children.empty(); n = &n->children[0]) ++depth;
  EXPECT_EQ(depth, 256u);

  // Closed the same way: each element's end is found in one pass.
  for (int i = 0; i < 20000; ++i) xml += "</RelOp>";
  EXPECT_EQ(mssql_plan_tree(xml)->label, "N");
}

}  // namespace
