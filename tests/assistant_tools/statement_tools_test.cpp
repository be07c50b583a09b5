#include "services/assistant/tools/statement_tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recording_ports.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

constexpr const char* kConfirmTail =
    "\nPropose the statement as text in your reply; the user will run it via the UI.";
const std::string kDml =
    "Write statement (DML). Propose as text \xE2\x80\x94 user will confirm and run via UI.";

TEST(ExecuteStatement, ReadsTheLimitAsANonNegativeIntegerAndBoundsIt) {
  const struct {
    Json limit;
    std::uint64_t passed;
  } cases[] = {{Json(Json::value_t::discarded), 100},
               {5000, 1000},
               {1000, 1000},
               {7, 7},
               {0, 1},
               {-3, 100},
               {2.5, 100},
               {10.0, 100},
               {"10", 100},
               {nullptr, 100},
               {Json::array({10}), 100}};
  for (const auto& c : cases) {
    PortScript script;
    Json input = {{"statement", "SELECT 1"}, {"database", "ignored"}};
    if (!c.limit.is_discarded()) input["limit"] = c.limit;
    const ToolOutcome outcome =
        execute_statement_tool()->execute(input, recording_context(script, "db", DatabaseType::Postgresql));
    ASSERT_FALSE(outcome.is_error) << failure_text(outcome);
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(script.calls[0].number, c.passed) << c.limit.dump();
    EXPECT_EQ(script.calls[0].texts[0], "SELECT 1");
  }
}

TEST(ExecuteStatement, AnswersTheRowsInTheirShape) {
  PortScript script;
  script.rows = {{"id", "name"}, {{1, "a"}, {2, nullptr}}, 2, 500};
  const Json result = success_json(execute_statement_tool()->execute(
      {{"statement", "  SELECT id, name FROM t\n"}}, recording_context(script, "db", DatabaseType::Sqlite)));
  EXPECT_EQ(result.dump(),
            R"({"columns":["id","name"],"rows":[[1,"a"],[2,null]],"row_count":2,"effective_limit":500})");
  EXPECT_EQ(script.calls[0].texts[0], "  SELECT id, name FROM t\n") << "run untrimmed";
  script.rows.effective_limit.reset();
  EXPECT_EQ(
      success_json(execute_statement_tool()->execute({{"statement", "SELECT 1"}},
                                                     recording_context(script, "db", DatabaseType::Sqlite)))
          .at("effective_limit"),
      nullptr);
}

// The validator decides before anything reaches the runner; its reasons reach the model wrapped.
TEST(StatementTools, TheValidatorsVerdictIsWrappedAndNothingRuns) {
  const struct {
    std::shared_ptr<const AssistantTool> tool;
    DatabaseType kind;
    std::string statement;
    std::string text;
  } cases[] = {
      {execute_statement_tool(), DatabaseType::Postgresql, "INSERT INTO t VALUES (1)",
       "Statement requires user confirmation and cannot be auto-executed: " + kDml + kConfirmTail},
      {explain_statement_tool(), DatabaseType::Postgresql, "INSERT INTO t VALUES (1)",
       "Cannot EXPLAIN write statement (DML): " + kDml +
           "\nOnly read-shaped statements (SELECT) are explainable."},
      {execute_statement_tool(), DatabaseType::Postgresql, "SELECT pg_sleep(1)",
       "Statement rejected by safety classifier: Function 'pg_sleep' is blocked: side effect or DoS risk. "
       "See "
       "safe_functions for the full list."},
      {explain_statement_tool(), DatabaseType::Postgresql, "SELECT pg_sleep(1)",
       "Statement rejected: Function 'pg_sleep' is blocked: side effect or DoS risk. See safe_functions for "
       "the "
       "full list."},
      {execute_statement_tool(), DatabaseType::Mysql, "SELECT 1; SELECT 2",
       "Statement rejected by safety classifier: Multi-statement input not allowed. Send one statement per "
       "tool "
       "call."},
      {execute_statement_tool(), DatabaseType::Clickhouse, "INSERT INTO t VALUES (1)",
       "Statement requires user confirmation and cannot be auto-executed: Write statement (DML). Propose as "
       "text - "
       "user will confirm and run via UI." +
           std::string(kConfirmTail)},
      {execute_statement_tool(), DatabaseType::Redis, "GET k",
       "Statement rejected by safety classifier: AI assistant does not yet support database type 'redis'. "
       "Tool "
       "execution disabled. Use propose-only flow."},
      {execute_statement_tool(), DatabaseType::Postgresql, " \n\t ", "'statement' is empty."},
      {explain_statement_tool(), DatabaseType::Postgresql, "\n", "'statement' is empty."},
  };
  for (const auto& c : cases) {
    PortScript script;
    const ToolOutcome outcome =
        c.tool->execute({{"statement", c.statement}}, recording_context(script, "db", c.kind));
    EXPECT_EQ(failure_text(outcome), c.text) << c.statement;
    EXPECT_TRUE(script.calls.empty()) << c.statement;
  }
}

TEST(StatementTools, AMissingStatementNamesTheExpectedShape) {
  PortScript script;
  const ToolContext context = recording_context(script, "db", DatabaseType::Postgresql);
  for (const Json& input : {Json::object(), Json({{"statement", 1}}), Json("SELECT 1"), Json(nullptr)}) {
    EXPECT_EQ(failure_text(execute_statement_tool()->execute(input, context)),
              "Missing or non-string 'statement' field. Expected: { statement: string, limit?: integer }");
    EXPECT_EQ(failure_text(explain_statement_tool()->execute(input, context)),
              "Missing or non-string 'statement' field. Expected: { statement: string }");
  }
  EXPECT_TRUE(script.calls.empty());
}

TEST(StatementTools, ExplainAnswersThePlanAndFailuresNameTheTool) {
  PortScript script;
  script.plan = {"Seq Scan on t", {}};
  const ToolContext context = recording_context(script, "db", DatabaseType::Postgresql);
  EXPECT_EQ(
      success_json(explain_statement_tool()->execute({{"statement", "SELECT * FROM t"}}, context)).dump(),
      R"({"plan":"Seq Scan on t","warnings":[]})");
  EXPECT_EQ(script.calls[0].texts[0], "SELECT * FROM t");
  script.fail = [] { throw AppError(AppErrorKind::QUERY_001, "relation \"t\" does not exist"); };
  EXPECT_EQ(failure_text(explain_statement_tool()->execute({{"statement", "SELECT * FROM t"}}, context)),
            "explain_statement failed [QUERY_001]: relation \"t\" does not exist");
  EXPECT_EQ(failure_text(execute_statement_tool()->execute({{"statement", "SELECT * FROM t"}}, context)),
            "Execution failed [QUERY_001]: relation \"t\" does not exist");
}

TEST(GetSampleValues, OnlyPlainDottedNamesReachThePort) {
  const struct {
    Json input;
    std::string text;  // empty: passes
  } cases[] = {
      {{{"table", "sales.orders"}, {"column", "status_2"}}, ""},
      {{{"table", "orders; DROP TABLE x"}, {"column", "status"}},
       R"(table must match ^[A-Za-z0-9_.]+$ (got "orders; DROP TABLE x"))"},
      {{{"table", "orders"}, {"column", "a-b"}}, R"(column must match ^[A-Za-z0-9_.]+$ (got "a-b"))"},
      {{{"table", "o\"r\\d\te"}, {"column", "c"}}, R"(table must match ^[A-Za-z0-9_.]+$ (got "o\"r\\d\te"))"},
      {{{"table", "x\x01"}, {"column", "c"}}, R"(table must match ^[A-Za-z0-9_.]+$ (got "x\u{1}"))"},
      {{{"table", ""}, {"column", "c"}}, "table must not be empty"},
      {{{"table", "t"}, {"column", ""}}, "column must not be empty"},
      {{{"column", "c"}}, "get_sample_values requires `table` (string)."},
      {{{"table", 1}, {"column", 2}}, "get_sample_values requires `table` (string)."},
      {{{"table", "t"}}, "get_sample_values requires `column` (string)."},
      {Json::array({"t", "c"}), "get_sample_values requires `table` (string)."},
  };
  for (const auto& c : cases) {
    PortScript script;
    const ToolOutcome outcome =
        get_sample_values_tool()->execute(c.input, recording_context(script, "db", DatabaseType::Postgresql));
    EXPECT_EQ(failure_text(outcome), c.text) << c.input.dump();
    EXPECT_EQ(script.calls.size(), c.text.empty() ? 1u : 0u) << c.input.dump();
  }
}

TEST(GetSampleValues, BoundsTheLimitAndEchoesWhatItWasGiven) {
  const struct {
    Json limit;
    std::uint64_t passed;
  } cases[] = {
      {Json(Json::value_t::discarded), 10}, {0, 1}, {75, 50}, {50, 50}, {3, 3}, {1.5, 10}, {"5", 10}};
  for (const auto& c : cases) {
    PortScript script;
    script.values = {"open", nullptr};
    Json input = {{"table", "orders"}, {"column", "status"}};
    if (!c.limit.is_discarded()) input["limit"] = c.limit;
    const Json result = success_json(
        get_sample_values_tool()->execute(input, recording_context(script, "shop", DatabaseType::Mysql)));
    EXPECT_EQ(result.dump(), R"({"table":"orders","column":"status","limit":)" + std::to_string(c.passed) +
                                 R"(,"returned":2,"values":["open",null]})");
    EXPECT_EQ(script.calls[0].number, c.passed);
    EXPECT_EQ(script.calls[0].database, "shop");
  }
}

}  // namespace
}  // namespace quillmere::testing
