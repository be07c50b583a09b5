#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// Backup and restore messages raised at more than one site; each text is written here once.

// BACKUP_001 "Failed to create database '{name}': {detail}".
AppError backup_database_create_error(std::string_view name, std::string_view detail);
// BACKUP_002 "Failed to read restore file: {detail}".
AppError restore_file_read_error(std::string_view detail);
// BACKUP_003 "Failed to run '{tool}': {detail}".
AppError tool_run_error(std::string_view tool, std::string_view detail);
// BACKUP_008 "Failed to wait for process: {detail}".
AppError process_wait_error(std::string_view detail);
// BACKUP_002 "Failed to stage restore file: {detail}".
AppError restore_staging_error(std::string_view detail);
// BACKUP_002 "Failed to read SQL file: {detail}".
AppError restore_sql_file_read_error(std::string_view detail);
// BACKUP_008 "Failed to create MongoDB credentials file: {detail}".
AppError mongo_credentials_create_error(std::string_view detail);
// BACKUP_008 "Failed to write MongoDB credentials file: {detail}".
AppError mongo_credentials_write_error(std::string_view detail);

}  // namespace quillmere
