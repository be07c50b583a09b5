#pragma once

#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// Whether the rows of a query may join two reads of one table: a table named more than once
// among the row sources of its SELECTs (FROM items, joins, derived tables and the CTEs they name,
// at any depth), as in a self-join. A column of such a result can name its table without telling
// which of the two rows it came from, so none is that table's. A subquery in a condition or the
// select list is no row source. Names are compared by their last part, in any letter case. A text
// that does not parse, or is not one query, answers false: nothing is known of it.
bool may_read_a_table_twice(std::string_view sql, SqlDialect dialect);

}  // namespace quillmere
