/*
 * Decides whether a statement's text holds anything to run, and writes the outcome of applying a
 * list of statements as JSON.
 */
#include "services/database/structure/structure_changes.h"

#include <nlohmann/json.hpp>

#include "support/json/json_writer.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

// One qualifying line is enough: "-- note\nDROP TABLE t" is runnable through its second line.
bool is_runnable_statement(std::string_view statement) {
  std::size_t start = 0;
  // With <= an empty text or one ending in a newline still has its last, empty line looked at; the
  // loop then ends because `start` moves to size + 1.
  while (start <= statement.size()) {
    std::size_t end = statement.find('\n', start);
    if (end == std::string_view::npos) end = statement.size();
    const std::string_view line = trim_unicode_whitespace(statement.substr(start, end - start));
    if (!line.empty() && (line.size() == 1 || !line.starts_with("--"))) return true;
    start = end + 1;
  }
  return false;
}

Json apply_changes_result_to_value(const ApplyChangesResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["statementsExecuted"] = result.statements_executed;
  out["statementsTotal"] = result.statements_total;
  put_nullable(out, "failedStatementIndex", result.failed_statement_index);
  put_nullable(out, "error", result.error);
  return out;
}

}  // namespace quillmere
