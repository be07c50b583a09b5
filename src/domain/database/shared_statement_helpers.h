#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "support/json/json.h"
#include "support/sql/sql_style.h"

// The shared statement builders that the default provider bodies call, in one place: the
// column-description and cell-update builders plug in here.

namespace quillmere {

UpdateCellStatement shared_update_cell_sql(SqlStyle style, const std::string& table,
                                           const Json& row_key, const std::string& column,
                                           const Json& new_value);
StructureLogLabels shared_structure_log_labels(const std::string& schema, const std::string& table);
std::optional<std::string> shared_describe_sql(SqlStyle style, const std::string& schema,
                                               const std::string& table);
std::vector<ResultColumn> shared_parse_describe_columns(SqlStyle style, QueryResult result);

}  // namespace quillmere
