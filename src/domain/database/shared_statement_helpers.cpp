#include "domain/database/shared_statement_helpers.h"

#include "domain/database/query_result.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/update_cell_statement.h"
#include "support/error/app_error.h"
#include "support/sql/statement_kind.h"

namespace quillmere {

// Until the statement classifier is in, every text is treated as one it cannot read: not
// read-only, no own limit, not pageable. That is the cautious answer (no auto-limit wrapping, and
// a read-only connection refuses the statement).
StatementClassification classify_statement_text(SqlDialect, const std::string&) {
  return StatementClassification{StatementKind::Unknown, false};
}

StatementLimitFacts inspect_statement_limit(SqlDialect, const std::string&) { return {}; }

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
