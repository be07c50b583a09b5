#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// RES_001 messages raised at more than one site; each text is written here once.

// RES_001 "Table '{table}' not found".
AppError table_not_found_error(std::string_view table);
// RES_001 "Database '{database}' not found".
AppError database_not_found_error(std::string_view database);
// RES_001 "{routine_type} '{name}' not found", e.g. "FUNCTION 'f' not found".
AppError routine_not_found_error(std::string_view routine_type, std::string_view name);
// RES_003 "ClickHouse does not support transactions".
AppError clickhouse_no_transactions_error();

}  // namespace quillmere
