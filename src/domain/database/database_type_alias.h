#pragma once

#include <optional>
#include <string_view>

#include "domain/database/database_type.h"

namespace quillmere {

// The lenient reader of database type names ("pg", "Postgres", "sqlite3", "sql_server", ...):
// the text in lower case, looked up exactly. Surrounding spaces or any other name give nothing.
// The "type" of a stored configuration takes the exact names only; this is for everything else.
std::optional<DatabaseType> database_type_from_alias(std::string_view text);

}  // namespace quillmere
