#pragma once

#include <map>
#include <optional>
#include <string>

#include "domain/database/filter_condition.h"

namespace quillmere {

// One table-filter condition in ClickHouse SQL, every value written as a literal; nothing when a
// value-taking operator has no value or an IN list is empty. Throws VALID_002 for an operator
// outside the filter operator list.
std::optional<std::string> render_clickhouse_filter(
    const FilterCondition& condition, const std::optional<std::map<std::string, std::string>>& types);

}  // namespace quillmere
