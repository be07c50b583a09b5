#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/filter_condition.h"
#include "support/json/json.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// Column name (exact, case-sensitive) to the declared type name the engine reports.
using ColumnTypeMap = std::map<std::string, std::string>;

// The SELECT that reads a table's rows for the data grid and table export: the listed columns
// (or *), and the conditions that are not dropped joined with AND, every value written into the
// text as a literal of the style. No ORDER BY and no limit: callers page it themselves. Throws
// VALID_002 "Invalid parameter" for a condition with a value whose operator is not one of the
// filter operators (filter_operator.h).
std::string build_filter_select_sql(SqlStyle style, const std::optional<std::string>& schema,
                                    const std::string& table,
                                    const std::optional<std::vector<FilterCondition>>& conditions,
                                    const std::optional<std::vector<std::string>>& columns,
                                    const std::optional<ColumnTypeMap>& column_types);

// One condition as SQL, or nothing when it is dropped (a value-taking operator without a value,
// an empty IN list). Throws VALID_002 like build_filter_select_sql.
std::optional<std::string> render_filter_condition(SqlStyle style,
                                                   const std::optional<ColumnTypeMap>& column_types,
                                                   const FilterCondition& condition);

// The items of an IN / NOT IN value: a string split at every "," with each piece trimmed (empty
// pieces kept), an array's elements, or the one value itself.
std::vector<Json> filter_value_list(const Json& value);

// One value as a literal for a column of `type_name`: a plain decimal number unquoted in a
// numeric column, TRUE / FALSE for 1 / true / 0 / false in a boolean column, else a string
// literal of the untrimmed text.
std::string render_filter_literal(SqlStyle style, std::string_view text,
                                  const std::optional<std::string>& type_name);

// A text-match condition in the style's form. `column_sql` and `pattern_sql` are SQL already: a
// quoted column, and a literal or a bind placeholder.
std::string build_like_condition(SqlStyle style, std::string_view column_sql, bool negated,
                                 std::string_view pattern_sql);

}  // namespace quillmere
