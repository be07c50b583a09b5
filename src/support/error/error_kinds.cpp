/*
 * Holds the fixed table that gives each error kind its code text, category and default message,
 * and answers lookups into it. A kind's numeric value is its row number, so the table and
 * AppErrorKind must stay in the same order. The category names work the same way, with
 * ErrorCategory's value as the index. Nothing is built or changed at run time, so lookups need no
 * locking, and the returned views point to string literals that live as long as the program.
 */
#include "support/error/error_kinds.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace quillmere {
namespace {

// One row of the kind table. The category is stored rather than worked out from the code's prefix,
// because the two can differ: SSH_001 and IAM_001 are Connection, while FBK_001, UPD_001 and the
// DRIVER codes are System.
struct KindRow {
  // The row does not name its enumerator, so this text is the only thing in it that shows which
  // kind it is meant for.
  const char* code;
  ErrorCategory category;
  // Null marks a kind that has no general wording and must be raised with a message: CONN_001 and
  // DRIVER_001 to DRIVER_003. Read it through error_kind_default_message, which deals with the
  // null.
  const char* default_message;
};

// In the order of AppErrorKind.
constexpr KindRow kKinds[] = {
    {"CONN_001", ErrorCategory::Connection, nullptr},
    {"CONN_002", ErrorCategory::Connection, "Connection not found"},
    {"CONN_003", ErrorCategory::Connection, "Connection is not healthy"},
    {"CONN_004", ErrorCategory::Connection, "Connection test failed"},
    {"CONN_005", ErrorCategory::Connection, "Connection timed out"},
    {"CONN_006", ErrorCategory::Connection, "Connection recovery is needed"},
    {"CONN_007", ErrorCategory::Connection, "Invalid connection string format"},
    {"CONN_008", ErrorCategory::Connection, "Not connected to database"},
    {"CONN_009", ErrorCategory::Connection, "Failed to create database provider"},
    {"CONN_010", ErrorCategory::Connection, "Reconnection attempt failed"},
    {"CONN_011", ErrorCategory::Connection, "Connection error occurred"},
    {"CONN_012", ErrorCategory::Connection, "Authentication failed — check username/password"},
    {"CONN_013", ErrorCategory::Connection, "Redis key already exists"},
    {"CONN_014", ErrorCategory::Connection,
     "Restart Quillmere to connect with a different Oracle Instant Client version"},
    {"CONN_015", ErrorCategory::Connection,
     "The database client and server could not agree on a login protocol"},
    {"SSH_001", ErrorCategory::Connection, "SSH tunnel could not be established"},
    {"IAM_001", ErrorCategory::Connection, "AWS IAM authentication failed"},
    {"QUERY_001", ErrorCategory::Query, "Query execution failed"},
    {"QUERY_002", ErrorCategory::Query, "Query was cancelled"},
    {"QUERY_003", ErrorCategory::Query, "Failed to cancel query"},
    {"QUERY_004", ErrorCategory::Query, "Update execution failed"},
    {"QUERY_005", ErrorCategory::Query, "Failed to parse query"},
    {"QUERY_006", ErrorCategory::Query, "Query execution timed out"},
    {"QUERY_007", ErrorCategory::Query, "Query not found"},
    {"QUERY_008", ErrorCategory::Query, "Folder not found"},
    {"QUERY_009", ErrorCategory::Query, "Invalid move operation"},
    {"QUERY_010", ErrorCategory::Query, "Write operation blocked in read-only connection mode"},
    {"SCHEMA_001", ErrorCategory::Schema, "Failed to list databases"},
    {"SCHEMA_002", ErrorCategory::Schema, "Failed to get database info"},
    {"SCHEMA_003", ErrorCategory::Schema, "Failed to get database name"},
    {"SCHEMA_004", ErrorCategory::Schema, "Failed to switch database"},
    {"SCHEMA_005", ErrorCategory::Schema, "Failed to create database"},
    {"SCHEMA_006", ErrorCategory::Schema, "Failed to list tables"},
    {"SCHEMA_007", ErrorCategory::Schema, "Failed to get table name"},
    {"SCHEMA_008", ErrorCategory::Schema, "Failed to get table info"},
    {"SCHEMA_009", ErrorCategory::Schema, "Failed to fetch schema"},
    {"SCHEMA_010", ErrorCategory::Schema, "Failed to fetch columns"},
    {"SCHEMA_011", ErrorCategory::Schema, "Database type not supported"},
    {"TX_001", ErrorCategory::Transaction, "Transaction is already active"},
    {"TX_002", ErrorCategory::Transaction, "Failed to begin transaction"},
    {"TX_003", ErrorCategory::Transaction, "Failed to commit transaction"},
    {"TX_004", ErrorCategory::Transaction, "Failed to rollback transaction"},
    {"TX_005", ErrorCategory::Transaction, "No active transaction"},
    {"VALID_001", ErrorCategory::Validation, "Invalid input data"},
    {"VALID_002", ErrorCategory::Validation, "Invalid parameter"},
    {"VALID_003", ErrorCategory::Validation, "Invalid ID format"},
    {"VALID_004", ErrorCategory::Validation, "Invalid name"},
    {"VALID_005", ErrorCategory::Validation, "Invalid file path"},
    {"VALID_006", ErrorCategory::Validation, "Invalid host"},
    {"VALID_007", ErrorCategory::Validation, "Invalid configuration"},
    {"VALID_008", ErrorCategory::Validation, "Invalid format"},
    {"VALID_009", ErrorCategory::Validation, "Invalid command"},
    {"VALID_010", ErrorCategory::Validation, "Invalid database"},
    {"VALID_011", ErrorCategory::Validation, "Invalid filter JSON"},
    {"VALID_012", ErrorCategory::Validation, "Circular reference detected"},
    {"SESSION_001", ErrorCategory::Session, "Session already exists"},
    {"SESSION_002", ErrorCategory::Session, "Session not found"},
    {"SESSION_003", ErrorCategory::Session, "Session has no active connection"},
    {"EXPORT_001", ErrorCategory::Export, "Export operation failed"},
    {"IMPORT_001", ErrorCategory::Import, "Import operation failed"},
    {"IMPORT_002", ErrorCategory::Import, "Failed to read import file"},
    {"IMPORT_003", ErrorCategory::Import, "Failed to parse import file"},
    {"IMPORT_004", ErrorCategory::Import, "Could not resolve the target table's columns for import"},
    {"IMPORT_005", ErrorCategory::Import, "Too many columns to import in a single row"},
    {"IMPORT_006", ErrorCategory::Import, "Another import is still running. Wait for it to finish or stop."},
    {"SYS_001", ErrorCategory::System, "IO error occurred"},
    {"SYS_002", ErrorCategory::System, "JSON error occurred"},
    {"SYS_003", ErrorCategory::System, "Database error occurred"},
    {"SYS_004", ErrorCategory::System, "SQLite error occurred"},
    {"SYS_005", ErrorCategory::System, "Failed to acquire lock"},
    {"SYS_006", ErrorCategory::System, "Scan operation failed"},
    {"SYS_007", ErrorCategory::System, "Failed to open database"},
    {"SYS_008", ErrorCategory::System, "Failed to set database pragma"},
    {"SYS_009", ErrorCategory::System, "Internal invariant violated"},
    {"SYS_010", ErrorCategory::System, "Internal error"},
    {"FBK_001", ErrorCategory::System, "Could not submit feedback"},
    {"UPD_001", ErrorCategory::System, "Could not check for newer versions"},
    {"DRIVER_001", ErrorCategory::System, nullptr},
    {"DRIVER_002", ErrorCategory::System, nullptr},
    {"DRIVER_003", ErrorCategory::System, nullptr},
    {"RES_001", ErrorCategory::Resource, "Resource not found"},
    {"RES_002", ErrorCategory::Resource, "Feature not implemented"},
    {"RES_003", ErrorCategory::Resource, "Operation not supported"},
    {"RES_004", ErrorCategory::Resource, "Operation in progress"},
    {"RES_005", ErrorCategory::Resource, "Group not found"},
    {"RES_006", ErrorCategory::Resource, "Parent not found"},
    {"RES_007", ErrorCategory::Resource, "Data mapping error"},
    {"RES_008", ErrorCategory::Resource, "Operation forbidden"},
    {"AI_001", ErrorCategory::Assistant, "AI provider not configured"},
    {"AI_002", ErrorCategory::Assistant, "AI provider authentication failed"},
    {"AI_003", ErrorCategory::Assistant, "AI provider request failed"},
    {"AI_004", ErrorCategory::Assistant, "AI provider request timed out"},
    {"AI_005", ErrorCategory::Assistant, "AI streaming failed"},
    {"AI_006", ErrorCategory::Assistant, "AI conversation not found"},
    {"AI_007", ErrorCategory::Assistant, "Invalid AI model"},
    {"AI_008", ErrorCategory::Assistant, "AI context too large"},
    {"AI_009", ErrorCategory::Assistant, "AI provider does not support tool-calling"},
    {"AI_010", ErrorCategory::Assistant, "Conversation is bound to a different connection"},
    {"AI_011", ErrorCategory::Assistant, "API key format does not match the selected provider"},
    {"AI_012", ErrorCategory::Assistant, "GitHub Copilot authentication required"},
    {"AI_013", ErrorCategory::Assistant, "GitHub Copilot subscription required"},
    {"BACKUP_001", ErrorCategory::Backup, "Backup operation failed"},
    {"BACKUP_002", ErrorCategory::Backup, "Restore operation failed"},
    {"BACKUP_003", ErrorCategory::Backup, "CLI tool not found"},
    {"BACKUP_004", ErrorCategory::Backup, "CLI tool version mismatch"},
    {"BACKUP_005", ErrorCategory::Backup, "Backup cancelled"},
    {"BACKUP_006", ErrorCategory::Backup, "Backup file not found"},
    {"BACKUP_007", ErrorCategory::Backup, "Invalid backup file format"},
    {"BACKUP_008", ErrorCategory::Backup, "Backup process execution failed"},
    {"BACKUP_009", ErrorCategory::Backup, "Backup compression failed"},
    {"BACKUP_010", ErrorCategory::Backup, "Backup download failed"},
    {"BACKUP_011", ErrorCategory::Backup, "Another backup or restore operation is already in progress"},
    {"BACKUP_012", ErrorCategory::Backup, "Restore target database exists; confirmation required"},
    {"ENC_001", ErrorCategory::Encryption, "Encryption operation failed"},
    {"ENC_002", ErrorCategory::Encryption, "Decryption operation failed"},
    {"ENC_003", ErrorCategory::Encryption, "Master encryption key not initialized"},
    {"ENC_004", ErrorCategory::Encryption, "Key derivation failed"},
    {"ENC_005", ErrorCategory::Encryption, "Invalid encrypted data format"},
    {"ENC_006", ErrorCategory::Encryption, "Credential migration failed"},
};

// Uses the kind's value directly as the index: 0 gives CONN_001, 7 gives CONN_008, 17 gives
// QUERY_001 and 118 gives ENC_006. This needs enumerators that start at 0 and have no gaps. The
// index is not checked, so a number cast to AppErrorKind must already lie between 0 and 118. The
// reference stays valid because the table is static.
const KindRow& row(AppErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

// Stops the build when a row is added or dropped without this number being changed too. It counts
// rows only: two swapped rows still compile, and each of the two kinds would then report the
// other's code, category and message. To add a kind, put its row at the same position as its
// enumerator and raise the count to 120.
static_assert(std::size(kKinds) == 119);

// The code text is non-null in every row, so it can become a view without the check that the
// default message needs.
std::string_view error_kind_code(AppErrorKind kind) { return row(kind).code; }
// Kinds with different prefixes can share a category, so a category cannot be turned back into a
// prefix.
ErrorCategory error_kind_category(AppErrorKind kind) { return row(kind).category; }
// An empty result means that the kind has no default, not that the lookup failed, so a caller that
// shows this text must be ready for it. For example, CONN_002 gives "Connection not found" and
// CONN_001 gives an empty view.
std::string_view error_kind_default_message(AppErrorKind kind) {
  const char* message = row(kind).default_message;
  // A string_view must not be built from a null pointer, because its constructor measures the
  // length by reading the characters. The null is therefore replaced by an empty literal first.
  return message ? message : "";
}

// Gives the upper-case name that serialize_app_error writes under "category". Readers of that JSON
// see these exact strings, so renaming one changes the output.
std::string_view error_category_name(ErrorCategory category) {
  // The names must follow the order of ErrorCategory, and nothing here checks that. The size is
  // written out, so a fourteenth name fails to compile until it is raised. With too few names the
  // build still passes and the last entries are null, so a new category needs both its name and a
  // larger size.
  static constexpr std::array<const char*, 13> kNames = {
      "CONNECTION", "QUERY",  "SCHEMA",   "TRANSACTION", "VALIDATION", "SESSION",   "EXPORT",
      "IMPORT",     "SYSTEM", "RESOURCE", "ASSISTANT",   "BACKUP",     "ENCRYPTION"};
  // Unchecked like the kind lookup: the category's value must be between 0 for "CONNECTION" and 12
  // for "ENCRYPTION".
  return kNames[static_cast<std::size_t>(category)];
}

}  // namespace quillmere
