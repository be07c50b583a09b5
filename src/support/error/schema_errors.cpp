/*
 * Builds the error for a failed database switch, keeping the underlying cause after the database
 * name.
 */
#include "support/error/schema_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError database_switch_error(std::string_view database, std::string_view detail) {
  return AppError(AppErrorKind::SCHEMA_004,
                  fmt::format("Failed to switch to database '{}': {}", database, detail));
}

}  // namespace quillmere
