/*
 * Builds the errors for reading table rows during an Oracle backup, naming the column wherever one
 * is involved.
 */
#include "support/error/oracle_backup_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError oracle_backup_fetch_error(std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_001, fmt::format("Backup row fetch failed: {}", detail));
}

// The index is printed as passed, with nothing added: index 0 and name ID give "missing column 0
// (ID)".
AppError oracle_backup_missing_column_error(std::size_t index, std::string_view name) {
  return AppError(AppErrorKind::BACKUP_001, fmt::format("Backup row is missing column {} ({})", index, name));
}

// Uses RES_003, not BACKUP_001, so callers can tell an unsupported type from a failed read by the
// code. The type list is fixed text and must be updated when the supported types change.
AppError oracle_backup_unsupported_column_error(std::string_view column, std::string_view type_label) {
  return AppError(
      AppErrorKind::RES_003,
      fmt::format("Oracle backup does not yet support column '{}' of type {}. This first slice handles "
                  "NUMBER, VARCHAR2/CHAR/NVARCHAR2/NCHAR, DATE, TIMESTAMP, BINARY_FLOAT/BINARY_DOUBLE, "
                  "and small RAW. LOBs (CLOB/BLOB), TIMESTAMP WITH TIME ZONE, intervals, XMLTYPE, JSON "
                  "and object types are not supported - exclude the table or use another backup "
                  "method.",
                  column, type_label));
}

// For a column whose value could not be read; the type label helps tell which conversion was
// involved.
AppError oracle_backup_read_column_error(std::string_view column, std::string_view type_label,
                                         std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_001, fmt::format("Oracle backup: failed to read column '{}' ({}): {}",
                                                        column, type_label, detail));
}

}  // namespace quillmere
