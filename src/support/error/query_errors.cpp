/*
 * Builds the errors for running queries: failed execution or streaming, cancels, size caps,
 * read-only refusals and lookups that found nothing. Most take a fixed kind, while the Redis name
 * error takes its kind from the caller. The functions share no state; the read-only refusal gets
 * its wording from a private helper that names the statement kind.
 */
#include "support/error/query_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError query_execution_error(std::string_view detail) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("Query execution failed: {}", detail));
}

AppError update_execution_error(std::string_view detail) {
  return AppError(AppErrorKind::QUERY_004, fmt::format("Update execution failed: {}", detail));
}

AppError query_streaming_error(std::string_view detail) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("Query streaming failed: {}", detail));
}

AppError server_error_without_message_error() {
  return AppError(AppErrorKind::QUERY_001, "The server reported an error without a message");
}

namespace {

// The returned views point at string literals, so they stay valid for the life of the program.
std::string_view kind_display_name(StatementKind kind) {
  switch (kind) {
    case StatementKind::Read:
      return "Read";
    case StatementKind::Write:
      return "Write";
    case StatementKind::Ddl:
      return "DDL";
    case StatementKind::Tcl:
      return "TCL";
    case StatementKind::Utility:
      return "Utility";
    // Leaves the switch to share the final return, which also catches a value outside the
    // enumerators. With no default label, a compiler can warn when a new kind is not handled here.
    case StatementKind::Unknown:
      break;
  }
  return "Unknown";
}

}  // namespace

// For connection "prod" and a Ddl statement the text reads "Connection 'prod' is in read-only
// mode. DDL queries are not allowed."
AppError read_only_refusal_error(std::string_view connection_name, StatementKind kind) {
  return AppError(AppErrorKind::QUERY_010,
                  fmt::format("Connection '{}' is in read-only mode. {} queries are not allowed.",
                              connection_name, kind_display_name(kind)));
}

AppError query_cancelled_error() { return AppError(AppErrorKind::QUERY_002, "Query cancelled"); }

// The cap is printed as a plain byte count, so 1048576 is not shortened to a larger unit.
AppError reply_result_cap_error(std::string_view engine, std::uint64_t cap) {
  return AppError(
      AppErrorKind::QUERY_001,
      fmt::format("{} reply is larger than the connection's result cap ({} bytes): select fewer rows "
                  "or columns, or raise maxResultBytes in the connection's options",
                  engine, cap));
}

AppError reply_value_cap_error(std::string_view engine, std::uint64_t cap) {
  return AppError(
      AppErrorKind::QUERY_001,
      fmt::format("{} value is larger than the connection's value cap ({} bytes): select a part of "
                  "it, or raise maxValueBytes in the connection's options",
                  engine, cap));
}

// Has the same kind as query_cancelled_error, so only the text tells that the statement never
// started.
AppError cancelled_before_execution_error() {
  return AppError(AppErrorKind::QUERY_002, "Query cancelled before execution");
}

AppError unexpected_command_for_rows_error() {
  return AppError(AppErrorKind::QUERY_001, "Unexpected command type for query result");
}

AppError routine_not_in_schema_error(std::string_view routine, std::string_view schema) {
  return AppError(AppErrorKind::QUERY_001,
                  fmt::format("Routine '{}' not found in schema '{}'", routine, schema));
}

AppError invalid_redis_database_name_error(AppErrorKind kind, std::string_view name) {
  return AppError(kind, fmt::format("Invalid Redis database name: {}", name));
}

}  // namespace quillmere
