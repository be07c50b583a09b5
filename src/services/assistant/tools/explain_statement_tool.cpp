/*
 * Gives the model the query plan of one statement while keeping writes out. The execute method
 * reads the statement from the arguments, refuses a missing or blank one, lets the validator
 * chosen by the connection's kind judge it, and only then asks the schema reader for the plan. A
 * refusal at an earlier step returns a failure outcome at once, so the reader is not reached.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/statement_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"
#include "services/assistant/validators/statement_validator.h"
#include "support/text/unicode_trim.h"

namespace quillmere {
namespace {

class ExplainStatementTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "explain_statement"; }

  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "Get the query plan (EXPLAIN output) for a SELECT statement. Use to check whether a query will scan "
        "large tables or hit indexes BEFORE executing it. Read-only \u2014 write statements "
        "(INSERT/UPDATE/DELETE/DDL) are rejected (their EXPLAIN ANALYZE form would actually execute).",
        input_schema({{"statement", string_property("The SELECT statement to explain (no leading EXPLAIN "
                                                    "\u2014 added internally).")}},
                     {"statement"})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    const std::optional<std::string> statement = tool_string(input, "statement");
    if (!statement)
      return tool_failure("Missing or non-string 'statement' field. Expected: { statement: string }");
    // Trimming serves this test alone: a text of spaces and line breaks is refused, while a
    // statement with blanks around it goes on untrimmed.
    if (trim_unicode_white_space(*statement).empty()) return tool_failure("'statement' is empty.");
    // Only what the validator lets run is explained: a plan of a write may run the write.
    const StatementVerdict verdict = statement_validator_for(context.kind)->validate(*statement);
    // Both allowed kinds continue with the statement as it was sent; verdict.text is used only in
    // the two failure messages. There is no default case, so a newly added kind would reach the
    // explain call unless it gets its own case here.
    switch (verdict.kind) {
      case StatementVerdict::Kind::Allowed:
      case StatementVerdict::Kind::AllowedAs:
        break;
      case StatementVerdict::Kind::NeedsConfirmation:
        return tool_failure("Cannot EXPLAIN write statement (DML): " + verdict.text +
                            "\nOnly read-shaped statements (SELECT) are explainable.");
      case StatementVerdict::Kind::Rejected:
        return tool_failure("Statement rejected: " + verdict.text);
    }
    // The lambda captures locals by reference, so it has to run before execute returns.
    return call_port("explain_statement failed", [&] {
      ExplainSummary summary = context.schema_reader->explain_statement(context.connection_id, *statement);
      Json result = Json::object();
      result["plan"] = std::move(summary.plan);
      result["warnings"] = std::move(summary.warnings);
      return tool_success(std::move(result));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> explain_statement_tool() {
  return std::make_shared<const ExplainStatementTool>();
}

}  // namespace quillmere
