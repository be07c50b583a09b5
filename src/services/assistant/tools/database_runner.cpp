/*
 * Runs a statement through the shared tool-run helper and turns its result into column names and
 * rows of JSON cells.
 */
#include "services/assistant/tools/database_runner.h"

#include <algorithm>
#include <limits>

#include "services/assistant/tools/tool_statement_run.h"

namespace quillmere {

StatementRows DatabaseRunner::run_statement(const std::string& conn, const std::string& statement,
                                            std::uint32_t limit) const {
  QueryResult result = run_tool_statement(*database_, conn, statement, limit, control_);
  StatementRows out;
  out.column_names.reserve(result.columns.size());
  for (const ResultColumn& column : result.columns) out.column_names.push_back(tool_text(column.name));
  out.rows.reserve(result.rows.size());
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    std::vector<Json>& cells = out.rows.emplace_back();
    // The count is taken from the row itself and not from the column list, so no cell is read that
    // the row does not have.
    const std::size_t count = result.rows.cell_count(row);
    cells.reserve(count);
    for (std::size_t column = 0; column < count; ++column)
      cells.push_back(tool_cell_json(result.rows, row, column));
  }
  out.row_count = out.rows.size();
  if (result.auto_limit_applied) {
    // The value is capped before it is narrowed: 4294967296 becomes 4294967295, where a bare cast
    // would wrap to 0. When no automatic limit was applied, the field is left alone and the
    // statement tool reports null.
    out.effective_limit = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*result.auto_limit_applied, std::numeric_limits<std::uint32_t>::max()));
  }
  return out;
}

}  // namespace quillmere
