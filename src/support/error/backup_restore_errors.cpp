/*
 * Builds the backup and restore errors, each fixing its kind and putting the caller's detail at
 * the end of the message.
 */
#include "support/error/backup_restore_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError backup_database_create_error(std::string_view name, std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_001, fmt::format("Failed to create database '{}': {}", name, detail));
}

// Shares BACKUP_002 with the staging and SQL file errors below, so only the message text tells
// which step of a restore failed.
AppError restore_file_read_error(std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_002, fmt::format("Failed to read restore file: {}", detail));
}

// The message given here stands in place of the kind's default, "CLI tool not found", so the
// detail can report other reasons for a failed start.
AppError tool_run_error(std::string_view tool, std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_003, fmt::format("Failed to run '{}': {}", tool, detail));
}

AppError process_wait_error(std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_008, fmt::format("Failed to wait for process: {}", detail));
}

AppError restore_staging_error(std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_002, fmt::format("Failed to stage restore file: {}", detail));
}

AppError restore_sql_file_read_error(std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_002, fmt::format("Failed to read SQL file: {}", detail));
}

// Creating and writing the credentials file both give BACKUP_008, as does a failed wait for a
// process; the wording separates them.
AppError mongo_credentials_create_error(std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_008,
                  fmt::format("Failed to create MongoDB credentials file: {}", detail));
}

AppError mongo_credentials_write_error(std::string_view detail) {
  return AppError(AppErrorKind::BACKUP_008,
                  fmt::format("Failed to write MongoDB credentials file: {}", detail));
}

}  // namespace quillmere
