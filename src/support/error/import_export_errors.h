#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// Import and export messages raised at more than one site; each text is written here once.

// IMPORT_002 "Unsupported encoding: {label}".
AppError unsupported_encoding_error(std::string_view label);
// IMPORT_002 "Failed to read file: {detail}".
AppError file_read_error(std::string_view detail);
// IMPORT_002 "Failed to read JSON file: {detail}".
AppError json_file_read_error(std::string_view detail);
// IMPORT_003 "Failed to read CSV headers: {detail}".
AppError csv_headers_read_error(std::string_view detail);
// EXPORT_001 "Cannot remove directory at export path {path}: {reason}".
AppError export_directory_remove_error(std::string_view path, std::string_view reason);

}  // namespace quillmere
