/*
 * Gives the model a tool that runs one read-only statement and returns its rows as JSON. A call
 * passes the argument checks and then the validator for the connection's kind; only an allowed
 * statement, or the text the validator put in its place, reaches the context's statement runner.
 * Refusals return early as failed outcomes whose text tells the model what to do instead. The rows
 * are shaped by shape_tool_output before they go back.
 */
#include <nlohmann/json.hpp>

#include "services/assistant/tools/statement_tools.h"
#include "services/assistant/tools/tool_arguments.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_schema.h"
#include "services/assistant/validators/output.h"
#include "services/assistant/validators/statement_validator.h"
#include "support/text/unicode_trim.h"

namespace quillmere {
namespace {

// A limit of 0 would lift the row window altogether, so it is raised to the schema's minimum.
constexpr LimitRule kRowLimit{100, 1, 1000};

class ExecuteStatementTool final : public AssistantTool {
 public:
  std::string_view name() const override { return "execute_statement"; }

  // The bounds and the default told to the model repeat the numbers in kRowLimit, so the two must
  // be changed together. Only the statement is listed as required, which leaves the limit
  // optional.
  ToolDefinition definition() const override {
    return {
        std::string(name()),
        "VALIDATION-ONLY: execute a READ-ONLY SQL statement (SELECT / EXPLAIN / SHOW) for the assistant to "
        "verify its own query before handing it to the user. Never use this tool to fetch and summarise "
        "data: for data safety the user runs queries in the workspace editor. Call it only when validation "
        "is unavoidable, and keep the scope minimal (EXPLAIN, or LIMIT 1). Write statements (INSERT, "
        "UPDATE, DELETE, DDL) are blocked by the classifier; return them in a ```sql code block so the user "
        "can confirm and run them via the UI.",
        input_schema({{"statement", string_property("The SQL statement to execute. Must be read-only.")},
                      {"limit", integer_property(1, 1000, "Max rows to return. Defaults to 100.")}},
                     {"statement"})};
  }

  ToolOutcome execute(Json input, const ToolContext& context) const override {
    const std::optional<std::string> statement = tool_string(input, "statement");
    if (!statement) {
      return tool_failure(
          "Missing or non-string 'statement' field. Expected: { statement: string, limit?: integer }");
    }
    // Trimming serves this test only; the validator and the runner get the statement with its
    // white space as sent.
    if (trim_unicode_white_space(*statement).empty()) return tool_failure("'statement' is empty.");
    const std::uint32_t limit = tool_limit(input, "limit", kRowLimit);
    StatementVerdict verdict = statement_validator_for(context.kind)->validate(*statement);
    // Starts as the model's own text and is replaced only by an AllowedAs verdict. The two
    // refusing verdicts return from the switch, so nothing is run for them.
    std::string to_run = *statement;
    switch (verdict.kind) {
      case StatementVerdict::Kind::Allowed:
        break;
      case StatementVerdict::Kind::AllowedAs:
        // Here the verdict's text is the statement to run, while in the refusing cases it is the
        // reason. The replacement must be the one executed, because it is the form the validator
        // allowed.
        to_run = std::move(verdict.text);
        break;
      case StatementVerdict::Kind::NeedsConfirmation:
        return tool_failure(
            "Statement requires user confirmation and cannot be auto-executed: " + verdict.text +
            "\nPropose the statement as text in your reply; the user will run it via the UI.");
      case StatementVerdict::Kind::Rejected:
        return tool_failure("Statement rejected by safety classifier: " + verdict.text);
    }
    // The work runs inside call_port so that an error from the runner comes back as a failed
    // outcome under this heading, keeping the rule that execute does not throw.
    return call_port("Execution failed", [&] {
      StatementRows rows = context.statement_runner->run_statement(context.connection_id, to_run, limit);
      Json result = Json::object();
      result["columns"] = rows.column_names;
      Json listed = Json::array();
      // The cells are moved out row by row, which leaves rows.row_count untouched for the line
      // below.
      for (std::vector<Json>& row : rows.rows) listed.push_back(Json(std::move(row)));
      result["rows"] = std::move(listed);
      result["row_count"] = rows.row_count;
      // The key is written even when no limit was applied, as null, so the model can tell that
      // case from a limit that cut the rows.
      result["effective_limit"] = rows.effective_limit ? Json(*rows.effective_limit) : Json(nullptr);
      return tool_success(shape_tool_output(std::move(result)));
    });
  }
};

}  // namespace

std::shared_ptr<const AssistantTool> execute_statement_tool() {
  return std::make_shared<const ExecuteStatementTool>();
}

}  // namespace quillmere
