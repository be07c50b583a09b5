#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "support/json/json.h"
#include "support/sql/sql_style.h"

// The shared statement helpers that the default provider bodies call, in one place: the
// classifier and the column-description and cell-update builders plug in here.

namespace quillmere {

// What the limit inspection says of a statement text.
struct StatementLimitFacts {
  // Exactly one statement, a query that writes no data.
  bool is_single_read_query = false;
  // The (first) query has its own LIMIT or FETCH.
  bool has_own_limit = false;
};

StatementClassification classify_statement_text(SqlDialect dialect, const std::string& sql);
StatementLimitFacts inspect_statement_limit(SqlDialect dialect, const std::string& sql);
UpdateCellStatement shared_update_cell_sql(SqlStyle style, const std::string& table,
                                           const Json& row_key, const std::string& column,
                                           const Json& new_value);
StructureLogLabels shared_structure_log_labels(const std::string& schema, const std::string& table);
std::optional<std::string> shared_describe_sql(SqlStyle style, const std::string& schema,
                                               const std::string& table);
std::vector<ResultColumn> shared_parse_describe_columns(SqlStyle style, QueryResult result);

}  // namespace quillmere
