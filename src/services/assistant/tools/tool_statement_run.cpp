#include "services/assistant/tools/tool_statement_run.h"

#include <exception>

#include "domain/database/execute_options.h"
#include "services/database/database_service.h"

namespace quillmere {

QueryResult run_tool_statement(DatabaseService& database, const std::string& conn,
                               const std::string& statement, std::optional<std::uint32_t> limit) {
  ExecuteOptions options;
  if (limit) options.limit = *limit;
  return database.execute_query(conn, statement, options);
}

Json tool_cell_json(const ResultRows& rows, std::size_t row, std::size_t column) {
  try {
    return rows.cell_json(row, column);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace quillmere
