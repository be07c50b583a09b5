#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// Schema messages raised at more than one site; each text is written here once.

// SCHEMA_004 "Failed to switch to database '{database}': {detail}".
AppError database_switch_error(std::string_view database, std::string_view detail);

// Prefixes each engine's catalogue error mapper puts before the server's text; the kind is the
// engine's own.
inline constexpr char kListDatabasesFailed[] = "Failed to list databases: ";
inline constexpr char kGetCurrentDatabaseFailed[] = "Failed to get current database: ";
inline constexpr char kGetDatabaseInfoFailed[] = "Failed to get database info: ";
inline constexpr char kRenameDatabaseFailed[] = "Failed to rename database: ";
inline constexpr char kDropDatabaseFailed[] = "Failed to drop database: ";
inline constexpr char kGetTablesFailed[] = "Failed to get tables: ";
inline constexpr char kGetTableInfoFailed[] = "Failed to get table info: ";
inline constexpr char kGetTablePropertiesFailed[] = "Failed to get table properties: ";
inline constexpr char kGetRoutineDdlFailed[] = "Failed to get routine DDL: ";
inline constexpr char kGetEstimatedCountFailed[] = "Failed to get estimated count: ";

}  // namespace quillmere
