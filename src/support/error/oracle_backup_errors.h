#pragma once

#include <cstddef>
#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The messages of the Oracle backup engine's table reads.

// BACKUP_001 "Backup row fetch failed: {detail}".
AppError oracle_backup_fetch_error(std::string_view detail);
// BACKUP_001 "Backup row is missing column {index} ({name})".
AppError oracle_backup_missing_column_error(std::size_t index, std::string_view name);
// RES_003: the column's type has no literal in this backup format yet; names the column and type.
AppError oracle_backup_unsupported_column_error(std::string_view column, std::string_view type_label);
// BACKUP_001 "Oracle backup: failed to read column '{column}' ({type}): {detail}".
AppError oracle_backup_read_column_error(std::string_view column, std::string_view type_label,
                                         std::string_view detail);

}  // namespace quillmere
