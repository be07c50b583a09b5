/*
 * Pins down how an AppError looks from outside: its code, category, message, one-line display text
 * and serialised JSON. One test walks a hand-written table of kinds and compares it with the
 * lookup functions and, where a kind has a default message, with an error built from that kind.
 * Further tests cover messages given by the raiser, a code that belongs to no kind, and the
 * key-value context an error may carry. The context tests set or remove details and then check the
 * output. Expected strings are exact, so a change of key order, spacing or wording fails here.
 */
#include "support/error/app_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/error/app_error_format.h"
#include "support/error/error_kinds.h"

namespace quillmere {
namespace {

// One expected row, written out by hand rather than derived from the functions under test, so that
// a wrong lookup cannot agree with itself. The rows are filled by position, so the order of the
// fields matters.
struct KindCase {
  AppErrorKind kind;
  // Spelled like the enumerator but kept as text, because the text is what reaches the front end.
  // Renaming an enumerator must not change it.
  const char* code;
  // Cannot be worked out from the code's prefix: SSH_001 and IAM_001 belong to CONNECTION, while
  // FBK_001, UPD_001 and the DRIVER codes belong to SYSTEM.
  const char* category;
  const char* message;  // empty: the kind has no default message
};

// The table as the front end relies on it: code, category name and default message of every kind.
const KindCase kCases[] = {
    {AppErrorKind::CONN_001, "CONN_001", "CONNECTION", ""},
    {AppErrorKind::CONN_002, "CONN_002", "CONNECTION", "Connection not found"},
    {AppErrorKind::CONN_003, "CONN_003", "CONNECTION", "Connection is not healthy"},
    {AppErrorKind::CONN_004, "CONN_004", "CONNECTION", "Connection test failed"},
    {AppErrorKind::CONN_005, "CONN_005", "CONNECTION", "Connection timed out"},
    {AppErrorKind::CONN_006, "CONN_006", "CONNECTION", "Connection recovery is needed"},
    {AppErrorKind::CONN_007, "CONN_007", "CONNECTION", "Invalid connection string format"},
    {AppErrorKind::CONN_008, "CONN_008", "CONNECTION", "Not connected to database"},
    {AppErrorKind::CONN_009, "CONN_009", "CONNECTION", "Failed to create database provider"},
    {AppErrorKind::CONN_010, "CONN_010", "CONNECTION", "Reconnection attempt failed"},
    {AppErrorKind::CONN_011, "CONN_011", "CONNECTION", "Connection error occurred"},
    {AppErrorKind::CONN_012, "CONN_012", "CONNECTION", "Authentication failed — check username/password"},
    {AppErrorKind::CONN_013, "CONN_013", "CONNECTION", "Redis key already exists"},
    {AppErrorKind::CONN_014, "CONN_014", "CONNECTION",
     "Restart Quillmere to connect with a different Oracle Instant Client version"},
    {AppErrorKind::CONN_015, "CONN_015", "CONNECTION",
     "The database client and server could not agree on a login protocol"},
    {AppErrorKind::SSH_001, "SSH_001", "CONNECTION", "SSH tunnel could not be established"},
    {AppErrorKind::IAM_001, "IAM_001", "CONNECTION", "AWS IAM authentication failed"},
    {AppErrorKind::QUERY_001, "QUERY_001", "QUERY", "Query execution failed"},
    {AppErrorKind::QUERY_002, "QUERY_002", "QUERY", "Query was cancelled"},
    {AppErrorKind::QUERY_003, "QUERY_003", "QUERY", "Failed to cancel query"},
    {AppErrorKind::QUERY_004, "QUERY_004", "QUERY", "Update execution failed"},
    {AppErrorKind::QUERY_005, "QUERY_005", "QUERY", "Failed to parse query"},
    {AppErrorKind::QUERY_006, "QUERY_006", "QUERY", "Query execution timed out"},
    {AppErrorKind::QUERY_007, "QUERY_007", "QUERY", "Query not found"},
    {AppErrorKind::QUERY_008, "QUERY_008", "QUERY", "Folder not found"},
    {AppErrorKind::QUERY_009, "QUERY_009", "QUERY", "Invalid move operation"},
    {AppErrorKind::QUERY_010, "QUERY_010", "QUERY", "Write operation blocked in read-only connection mode"},
    {AppErrorKind::SCHEMA_001, "SCHEMA_001", "SCHEMA", "Failed to list databases"},
    {AppErrorKind::SCHEMA_002, "SCHEMA_002", "SCHEMA", "Failed to get database info"},
    {AppErrorKind::SCHEMA_003, "SCHEMA_003", "SCHEMA", "Failed to get database name"},
    {AppErrorKind::SCHEMA_004, "SCHEMA_004", "SCHEMA", "Failed to switch database"},
    {AppErrorKind::SCHEMA_005, "SCHEMA_005", "SCHEMA", "Failed to create database"},
    {AppErrorKind::SCHEMA_006, "SCHEMA_006", "SCHEMA", "Failed to list tables"},
    {AppErrorKind::SCHEMA_007, "SCHEMA_007", "SCHEMA", "Failed to get table name"},
    {AppErrorKind::SCHEMA_008, "SCHEMA_008", "SCHEMA", "Failed to get table info"},
    {AppErrorKind::SCHEMA_009, "SCHEMA_009", "SCHEMA", "Failed to fetch schema"},
    {AppErrorKind::SCHEMA_010, "SCHEMA_010", "SCHEMA", "Failed to fetch columns"},
    {AppErrorKind::SCHEMA_011, "SCHEMA_011", "SCHEMA", "Database type not supported"},
    {AppErrorKind::TX_001, "TX_001", "TRANSACTION", "Transaction is already active"},
    {AppErrorKind::TX_002, "TX_002", "TRANSACTION", "Failed to begin transaction"},
    {AppErrorKind::TX_003, "TX_003", "TRANSACTION", "Failed to commit transaction"},
    {AppErrorKind::TX_004, "TX_004", "TRANSACTION", "Failed to rollback transaction"},
    {AppErrorKind::TX_005, "TX_005", "TRANSACTION", "No active transaction"},
    {AppErrorKind::VALID_001, "VALID_001", "VALIDATION", "Invalid input data"},
    {AppErrorKind::VALID_002, "VALID_002", "VALIDATION", "Invalid parameter"},
    {AppErrorKind::VALID_003, "VALID_003", "VALIDATION", "Invalid ID format"},
    {AppErrorKind::VALID_004, "VALID_004", "VALIDATION", "Invalid name"},
    {AppErrorKind::VALID_005, "VALID_005", "VALIDATION", "Invalid file path"},
    {AppErrorKind::VALID_006, "VALID_006", "VALIDATION", "Invalid host"},
    {AppErrorKind::VALID_007, "VALID_007", "VALIDATION", "Invalid configuration"},
    {AppErrorKind::VALID_008, "VALID_008", "VALIDATION", "Invalid format"},
    {AppErrorKind::VALID_009, "VALID_009", "VALIDATION", "Invalid command"},
    {AppErrorKind::VALID_010, "VALID_010", "VALIDATION", "Invalid database"},
    {AppErrorKind::VALID_011, "VALID_011", "VALIDATION", "Invalid filter JSON"},
    {AppErrorKind::VALID_012, "VALID_012", "VALIDATION", "Circular reference detected"},
    {AppErrorKind::SESSION_001, "SESSION_001", "SESSION", "Session already exists"},
    {AppErrorKind::SESSION_002, "SESSION_002", "SESSION", "Session not found"},
    {AppErrorKind::SESSION_003, "SESSION_003", "SESSION", "Session has no active connection"},
    {AppErrorKind::EXPORT_001, "EXPORT_001", "EXPORT", "Export operation failed"},
    {AppErrorKind::IMPORT_001, "IMPORT_001", "IMPORT", "Import operation failed"},
    {AppErrorKind::IMPORT_002, "IMPORT_002", "IMPORT", "Failed to read import file"},
    {AppErrorKind::IMPORT_003, "IMPORT_003", "IMPORT", "Failed to parse import file"},
    {AppErrorKind::IMPORT_004, "IMPORT_004", "IMPORT",
     "Could not resolve the target table's columns for import"},
    {AppErrorKind::IMPORT_005, "IMPORT_005", "IMPORT", "Too many columns to import in a single row"},
    {AppErrorKind::IMPORT_006, "IMPORT_006", "IMPORT",
     "Another import is still running. Wait for it to finish or stop."},
    {AppErrorKind::SYS_001, "SYS_001", "SYSTEM", "IO error occurred"},
    {AppErrorKind::SYS_002, "SYS_002", "SYSTEM", "JSON error occurred"},
    {AppErrorKind::SYS_003, "SYS_003", "SYSTEM", "Database error occurred"},
    {AppErrorKind::SYS_004, "SYS_004", "SYSTEM", "SQLite error occurred"},
    {AppErrorKind::SYS_005, "SYS_005", "SYSTEM", "Failed to acquire lock"},
    {AppErrorKind::SYS_006, "SYS_006", "SYSTEM", "Scan operation failed"},
    {AppErrorKind::SYS_007, "SYS_007", "SYSTEM", "Failed to open database"},
    {AppErrorKind::SYS_008, "SYS_008", "SYSTEM", "Failed to set database pragma"},
    {AppErrorKind::SYS_009, "SYS_009", "SYSTEM", "Internal invariant violated"},
    {AppErrorKind::SYS_010, "SYS_010", "SYSTEM", "Internal error"},
    {AppErrorKind::FBK_001, "FBK_001", "SYSTEM", "Could not submit feedback"},
    {AppErrorKind::UPD_001, "UPD_001", "SYSTEM", "Could not check for newer versions"},
    {AppErrorKind::DRIVER_001, "DRIVER_001", "SYSTEM", ""},
    {AppErrorKind::DRIVER_002, "DRIVER_002", "SYSTEM", ""},
    {AppErrorKind::DRIVER_003, "DRIVER_003", "SYSTEM", ""},
    {AppErrorKind::RES_001, "RES_001", "RESOURCE", "Resource not found"},
    {AppErrorKind::RES_002, "RES_002", "RESOURCE", "Feature not implemented"},
    {AppErrorKind::RES_003, "RES_003", "RESOURCE", "Operation not supported"},
    {AppErrorKind::RES_004, "RES_004", "RESOURCE", "Operation in progress"},
    {AppErrorKind::RES_005, "RES_005", "RESOURCE", "Group not found"},
    {AppErrorKind::RES_006, "RES_006", "RESOURCE", "Parent not found"},
    {AppErrorKind::RES_007, "RES_007", "RESOURCE", "Data mapping error"},
    {AppErrorKind::RES_008, "RES_008", "RESOURCE", "Operation forbidden"},
    {AppErrorKind::AI_001, "AI_001", "ASSISTANT", "AI provider not configured"},
    {AppErrorKind::AI_002, "AI_002", "ASSISTANT", "AI provider authentication failed"},
    {AppErrorKind::AI_003, "AI_003", "ASSISTANT", "AI provider request failed"},
    {AppErrorKind::AI_004, "AI_004", "ASSISTANT", "AI provider request timed out"},
    {AppErrorKind::AI_005, "AI_005", "ASSISTANT", "AI streaming failed"},
    {AppErrorKind::AI_006, "AI_006", "ASSISTANT", "AI conversation not found"},
    {AppErrorKind::AI_007, "AI_007", "ASSISTANT", "Invalid AI model"},
    {AppErrorKind::AI_008, "AI_008", "ASSISTANT", "AI context too large"},
    {AppErrorKind::AI_009, "AI_009", "ASSISTANT", "AI provider does not support tool-calling"},
    {AppErrorKind::AI_010, "AI_010", "ASSISTANT", "Conversation is bound to a different connection"},
    {AppErrorKind::AI_011, "AI_011", "ASSISTANT", "API key format does not match the selected provider"},
    {AppErrorKind::AI_012, "AI_012", "ASSISTANT", "GitHub Copilot authentication required"},
    {AppErrorKind::AI_013, "AI_013", "ASSISTANT", "GitHub Copilot subscription required"},
    {AppErrorKind::BACKUP_001, "BACKUP_001", "BACKUP", "Backup operation failed"},
    {AppErrorKind::BACKUP_002, "BACKUP_002", "BACKUP", "Restore operation failed"},
    {AppErrorKind::BACKUP_003, "BACKUP_003", "BACKUP", "CLI tool not found"},
    {AppErrorKind::BACKUP_004, "BACKUP_004", "BACKUP", "CLI tool version mismatch"},
    {AppErrorKind::BACKUP_005, "BACKUP_005", "BACKUP", "Backup cancelled"},
    {AppErrorKind::BACKUP_006, "BACKUP_006", "BACKUP", "Backup file not found"},
    {AppErrorKind::BACKUP_007, "BACKUP_007", "BACKUP", "Invalid backup file format"},
    {AppErrorKind::BACKUP_008, "BACKUP_008", "BACKUP", "Backup process execution failed"},
    {AppErrorKind::BACKUP_009, "BACKUP_009", "BACKUP", "Backup compression failed"},
    {AppErrorKind::BACKUP_010, "BACKUP_010", "BACKUP", "Backup download failed"},
    {AppErrorKind::BACKUP_011, "BACKUP_011", "BACKUP",
     "Another backup or restore operation is already in progress"},
    {AppErrorKind::BACKUP_012, "BACKUP_012", "BACKUP",
     "Restore target database exists; confirmation required"},
    {AppErrorKind::ENC_001, "ENC_001", "ENCRYPTION", "Encryption operation failed"},
    {AppErrorKind::ENC_002, "ENC_002", "ENCRYPTION", "Decryption operation failed"},
    {AppErrorKind::ENC_003, "ENC_003", "ENCRYPTION", "Master encryption key not initialized"},
    {AppErrorKind::ENC_004, "ENC_004", "ENCRYPTION", "Key derivation failed"},
    {AppErrorKind::ENC_005, "ENC_005", "ENCRYPTION", "Invalid encrypted data format"},
    {AppErrorKind::ENC_006, "ENC_006", "ENCRYPTION", "Credential migration failed"},
};

// Checks the three lookups for each row first, then the two output forms of an error built from
// the kind. A row without a default message stops after the lookups.
TEST(AppErrorTable, EveryKindHasItsCodeCategoryAndDefaultMessage) {
  // A row lost from the table would otherwise go unnoticed, since the loop checks only what is
  // there. Adding a kind means adding its row and raising this number.
  ASSERT_EQ(std::size(kCases), 119u);
  for (const auto& c : kCases) {
    // The rows share the same expectation lines, so a failure needs the code beside it to show
    // which kind is wrong.
    SCOPED_TRACE(c.code);
    // The compared functions must return a string class for this to compare text; with a plain
    // char pointer on both sides EXPECT_EQ would compare addresses.
    EXPECT_EQ(error_kind_code(c.kind), c.code);
    // Takes two steps, from kind to category and from category to its name, so a mistake in either
    // one shows up here.
    EXPECT_EQ(error_category_name(error_kind_category(c.kind)), c.category);
    // Runs before the skip below, so a kind without a default message is also checked to return an
    // empty one.
    EXPECT_EQ(error_kind_default_message(c.kind), c.message);
    if (*c.message == 0) continue;  // raised only with a message of the raiser's
    AppError error = AppError::from_kind(c.kind);
    // For CONN_002 this is "[CONN_002] Connection not found". The error has no details, so no
    // context part may follow.
    EXPECT_EQ(app_error_fmt(error), std::string("[") + c.code + "] " + c.message);
    // Compares the dumped text, so the order of the keys counts as well as their values: code,
    // message, category. There must be no context key for an error without details.
    EXPECT_EQ(serialize_app_error(error).dump(),
              Json({{"code", c.code}, {"message", c.message}, {"category", c.category}}).dump());
  }
}

// These four kinds are the rows with an empty message in the table, which the loop above skips
// before it builds an error. A new kind without a default message belongs in this list too.
TEST(AppErrorTable, KindsWithoutDefaultMessageCarryTheRaisersMessage) {
  for (auto kind : {AppErrorKind::CONN_001, AppErrorKind::DRIVER_001, AppErrorKind::DRIVER_002,
                    AppErrorKind::DRIVER_003}) {
    AppError error = app_error_with_message(kind, "driver missing");
    EXPECT_EQ(error.message(), "driver missing");
    // Only the presence of a category is checked, since its name is already compared in the table
    // test. It shows that giving a message does not cut the error off from its kind.
    EXPECT_TRUE(error.category().has_value());
  }
}

// An error can also be made from a code string that has no AppErrorKind. Nothing then supplies a
// category, and the output has to cope with that.
TEST(AppErrorTable, FreeCodeHasNoCategory) {
  AppError error("INVALID_CONFIG", "cannot build a URL");
  // The category key is left out altogether, not written as null, so a reader of this JSON must
  // treat it as optional.
  EXPECT_EQ(serialize_app_error(error).dump(), R"({"code":"INVALID_CONFIG","message":"cannot build a URL"})");
  // The display text does not show a category for errors made from a kind either, so both sorts of
  // error have the same form here.
  EXPECT_EQ(app_error_fmt(error), "[INVALID_CONFIG] cannot build a URL");
}

TEST(AppErrorContext, SecondValueForAKeyReplacesTheFirst) {
  // The inner call runs first and sets "op" to "a"; the outer one then sets the same key to "b".
  AppError error = app_error_with_detail(
      app_error_with_detail(AppError::from_kind(AppErrorKind::SYS_004), "op", "a"), "op", "b");
  // A size of 1 shows that the second value took the place of the first instead of being added
  // beside it. context() is optional, and it holds a map here because a detail was set.
  EXPECT_EQ(error.context()->size(), 1u);
  EXPECT_EQ(error.detail("op"), "b");
  // With details, the display text adds the context in brackets after the message, with a blank
  // after the colon. The JSON form below has no such blank.
  EXPECT_EQ(app_error_fmt(error), R"([SYS_004] SQLite error occurred (context: {"op": "b"}))");
  // The context stands between message and category. This is not alphabetical, so the object must
  // keep the order of insertion; the default nlohmann::json would sort the keys and fail here.
  EXPECT_EQ(
      serialize_app_error(error).dump(),
      R"({"code":"SYS_004","message":"SQLite error occurred","context":{"op":"b"},"category":"SYSTEM"})");
}

// Once its last detail is gone, an error must look the same as one that never had any. The test
// therefore checks the stored state and both output forms.
TEST(AppErrorContext, RemovingTheOnlyEntryDropsTheMap) {
  AppError error = AppError::from_kind(AppErrorKind::CONN_011).with_detail("probe_liveness", "true");
  error.remove_detail("probe_liveness");
  // The optional itself must be empty. A map without entries would still count as a value and fail
  // this line.
  EXPECT_FALSE(error.context().has_value());
  // An empty map left behind could show up as an empty context part after the message.
  EXPECT_EQ(app_error_fmt(error), "[CONN_011] Connection error occurred");
  // The JSON must lack the key as well, rather than carry an empty object.
  EXPECT_FALSE(serialize_app_error(error).contains("context"));
}

// Escaping keeps the display text on one line and its quoted values unambiguous, even when a
// detail holds SQL with quotes or line breaks.
TEST(AppErrorContext, DisplayEscapesQuotesBackslashesAndControls) {
  // The value has seven characters: a, a double quote, b, one backslash, c, a line break and d.
  AppError error = AppError::from_kind(AppErrorKind::QUERY_001).with_detail("sql", "a\"b\\c\nd");
  // The expected text is a raw string, so its backslashes are real characters. The quote, the
  // backslash and the line break each become two characters, which turns the seven of the value
  // into ten.
  EXPECT_EQ(app_error_fmt(error), R"([QUERY_001] Query execution failed (context: {"sql": "a\"b\\c\nd"}))");
}

TEST(AppErrorContext, AiKindsSerialiseAsAssistant) {
  // The code keeps its AI prefix while the category reads ASSISTANT, so a front end that groups
  // errors must use the category and not the prefix.
  EXPECT_EQ(serialize_app_error(AppError::from_kind(AppErrorKind::AI_001))["category"], "ASSISTANT");
}

}  // namespace
}  // namespace quillmere
