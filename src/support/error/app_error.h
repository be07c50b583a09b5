#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillmere {

enum class ErrorCategory : std::uint8_t {
  Connection,
  Query,
  Schema,
  Transaction,
  Validation,
  Session,
  Export,
  Import,
  System,
  Resource,
  Assistant,
  Backup,
  Encryption,
};

// Every kind of failure the core reports; the enumerator is the kind's code text, which is its
// identity towards the front end and across the core.
enum class AppErrorKind : std::uint8_t {
  CONN_001,
  CONN_002,
  CONN_003,
  CONN_004,
  CONN_005,
  CONN_006,
  CONN_007,
  CONN_008,
  CONN_009,
  CONN_010,
  CONN_011,
  CONN_012,
  CONN_013,
  CONN_014,
  CONN_015,
  SSH_001,
  IAM_001,
  QUERY_001,
  QUERY_002,
  QUERY_003,
  QUERY_004,
  QUERY_005,
  QUERY_006,
  QUERY_007,
  QUERY_008,
  QUERY_009,
  QUERY_010,
  SCHEMA_001,
  SCHEMA_002,
  SCHEMA_003,
  SCHEMA_004,
  SCHEMA_005,
  SCHEMA_006,
  SCHEMA_007,
  SCHEMA_008,
  SCHEMA_009,
  SCHEMA_010,
  SCHEMA_011,
  TX_001,
  TX_002,
  TX_003,
  TX_004,
  TX_005,
  VALID_001,
  VALID_002,
  VALID_003,
  VALID_004,
  VALID_005,
  VALID_006,
  VALID_007,
  VALID_008,
  VALID_009,
  VALID_010,
  VALID_011,
  VALID_012,
  SESSION_001,
  SESSION_002,
  SESSION_003,
  EXPORT_001,
  IMPORT_001,
  IMPORT_002,
  IMPORT_003,
  IMPORT_004,
  IMPORT_005,
  IMPORT_006,
  SYS_001,
  SYS_002,
  SYS_003,
  SYS_004,
  SYS_005,
  SYS_006,
  SYS_007,
  SYS_008,
  SYS_009,
  SYS_010,
  FBK_001,
  UPD_001,
  DRIVER_001,
  DRIVER_002,
  DRIVER_003,
  RES_001,
  RES_002,
  RES_003,
  RES_004,
  RES_005,
  RES_006,
  RES_007,
  RES_008,
  AI_001,
  AI_002,
  AI_003,
  AI_004,
  AI_005,
  AI_006,
  AI_007,
  AI_008,
  AI_009,
  AI_010,
  AI_011,
  AI_012,
  AI_013,
  BACKUP_001,
  BACKUP_002,
  BACKUP_003,
  BACKUP_004,
  BACKUP_005,
  BACKUP_006,
  BACKUP_007,
  BACKUP_008,
  BACKUP_009,
  BACKUP_010,
  BACKUP_011,
  BACKUP_012,
  ENC_001,
  ENC_002,
  ENC_003,
  ENC_004,
  ENC_005,
  ENC_006,
};

using ErrorContext = std::map<std::string, std::string>;

// The error every command answers with. Thrown as an exception inside the core and turned into
// its JSON form only at the command boundary.
class AppError : public std::exception {
 public:
  // An error with a code outside the kind table: no category.
  AppError(std::string code, std::string message);
  AppError(AppErrorKind kind, std::string message);

  static AppError from_kind(AppErrorKind kind);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<ErrorContext>& context() const { return context_; }
  const std::optional<ErrorCategory>& category() const { return category_; }
  bool is(AppErrorKind kind) const;

  // Adds or replaces one context entry.
  AppError& with_detail(std::string key, std::string value) &;
  AppError&& with_detail(std::string key, std::string value) &&;
  // The same error with another message (redaction); code, context and category kept.
  void replace_message(std::string message);
  // Removes one entry; the map becomes absent with its last entry.
  void remove_detail(const std::string& key);
  std::optional<std::string> detail(const std::string& key) const;

  // The display form, as `app_error_fmt` writes it.
  const char* what() const noexcept override;

 private:
  std::string code_;
  std::string message_;
  std::optional<ErrorContext> context_;
  std::optional<ErrorCategory> category_;
  mutable std::string display_;
};

AppError app_error_from_kind(AppErrorKind kind);
AppError app_error_with_message(AppErrorKind kind, std::string message);
AppError app_error_with_detail(AppError error, std::string key, std::string value);

}  // namespace quillmere
