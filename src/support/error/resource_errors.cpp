/*
 * Builds the errors for a table, database or routine that does not exist, and for transactions
 * asked of ClickHouse, which are refused as unsupported.
 */
#include "support/error/resource_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError table_not_found_error(std::string_view table) {
  return AppError(AppErrorKind::RES_001, fmt::format("Table '{}' not found", table));
}

AppError database_not_found_error(std::string_view database) {
  return AppError(AppErrorKind::RES_001, fmt::format("Database '{}' not found", database));
}

// The type opens the sentence exactly as passed, so the caller chooses its letter case.
AppError routine_not_found_error(std::string_view routine_type, std::string_view name) {
  return AppError(AppErrorKind::RES_001, fmt::format("{} '{}' not found", routine_type, name));
}

AppError clickhouse_no_transactions_error() {
  return AppError(AppErrorKind::RES_003, "ClickHouse does not support transactions");
}

}  // namespace quillmere
