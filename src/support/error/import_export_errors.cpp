/*
 * Builds the import and export errors, each with a fixed kind and the caller's detail in the text.
 */
#include "support/error/import_export_errors.h"

#include <fmt/format.h>

namespace quillmere {

// Uses the file-reading kind IMPORT_002, because the text cannot be decoded under that label.
AppError unsupported_encoding_error(std::string_view label) {
  return AppError(AppErrorKind::IMPORT_002, fmt::format("Unsupported encoding: {}", label));
}

AppError file_read_error(std::string_view detail) {
  return AppError(AppErrorKind::IMPORT_002, fmt::format("Failed to read file: {}", detail));
}

AppError json_file_read_error(std::string_view detail) {
  return AppError(AppErrorKind::IMPORT_002, fmt::format("Failed to read JSON file: {}", detail));
}

// IMPORT_003 is the parse kind, so a header failure carries a different code from the read
// failures above.
AppError csv_headers_read_error(std::string_view detail) {
  return AppError(AppErrorKind::IMPORT_003, fmt::format("Failed to read CSV headers: {}", detail));
}

AppError export_directory_remove_error(std::string_view path, std::string_view reason) {
  return AppError(AppErrorKind::EXPORT_001,
                  fmt::format("Cannot remove directory at export path {}: {}", path, reason));
}

}  // namespace quillmere
