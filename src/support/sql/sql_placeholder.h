#pragma once

#include <cstddef>
#include <string>

#include "support/sql/sql_style.h"

namespace quillmere {

// The bind placeholder of the parameter at `index` (from 0): "$1", "$2", ... for PostgreSQL,
// "@P1", "@P2", ... for SQL Server, "?" for every other style (they bind by position).
std::string sql_placeholder(SqlStyle style, std::size_t index);

}  // namespace quillmere
