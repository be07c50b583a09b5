#pragma once

#include <vector>

#include "domain/database/query_result.h"
#include "morvath/wire/value.h"

namespace quillmere {

// The descriptor of a result column: the SQL Server type name, primitive and editability of its
// column type; nullable. Key flags stay false: the execute path sets the table's real keys.
ResultColumn mssql_result_column(const morvath::TdsColumn& column);

// Appends one cell, read by its column's type; a cell that cannot be read so is null. Never
// fails.
void mssql_add_cell(ResultRows& rows, const morvath::TdsColumn& column, const morvath::TdsValue& value);

}  // namespace quillmere
