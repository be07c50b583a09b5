#include "domain/database/shared_statement_helpers.h"

#include "domain/database/query_result.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/update_cell_statement.h"
#include "support/error/app_error.h"

namespace quillmere {

// Until the shared statement builders are in, single-cell edits are refused and the column
// description has no statement.
UpdateCellStatement shared_update_cell_sql(SqlStyle, const std::string&, const Json&,
                                           const std::string&, const Json&) {
  throw AppError::from_kind(AppErrorKind::RES_003);
}

StructureLogLabels shared_structure_log_labels(const std::string& schema, const std::string& table) {
  return StructureLogLabels{
      "SHOW FULL COLUMNS, INDEXES, FOREIGN KEYS FROM `" + schema + "`.`" + table + "`",
      "-- TABLE INFO: " + table};
}

std::optional<std::string> shared_describe_sql(SqlStyle, const std::string&, const std::string&) {
  return std::nullopt;
}

std::vector<ResultColumn> shared_parse_describe_columns(SqlStyle, QueryResult) { return {}; }

}  // namespace quillmere
