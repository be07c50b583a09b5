#include "services/assistant/tools/tool_statement_run.h"

#include <exception>

#include "domain/database/execute_options.h"
#include "services/database/database_service.h"
#include "support/text/utf8_code_point.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {

QueryResult run_tool_statement(DatabaseService& database, const std::string& conn,
                               const std::string& statement, std::optional<std::uint32_t> limit) {
  ExecuteOptions options;
  if (limit) options.limit = *limit;
  return database.execute_query(conn, statement, options);
}

Json tool_cell_json(const ResultRows& rows, std::size_t row, std::size_t column) {
  try {
    // A text of other bytes than UTF-8 (SQLite keeps any) could not be written for the model.
    const ResultRows::CellView cell = rows.cell(row, column);
    if (cell.type == CellType::Text && !is_valid_utf8(cell.text)) return utf8_lossy(cell.text);
    Json value = rows.cell_json(row, column);
    return value.is_discarded() ? Json(nullptr) : value;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string tool_text(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
}

}  // namespace quillmere
