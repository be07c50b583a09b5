/*
 * Builds the errors for connecting, for lost or missing connections and for logins, so that call
 * sites share one kind and one wording for each case.
 */
#include "support/error/connection_errors.h"

#include <fmt/format.h>

namespace quillmere {

// Passes no text of its own: the message comes from the kind's row in the kind table, so editing
// that row changes this error too. The MongoDB and Redis variants below keep the same code with
// their own text.
AppError not_connected_error() { return AppError::from_kind(AppErrorKind::CONN_008); }

AppError mongodb_not_connected_error() {
  return AppError(AppErrorKind::CONN_008, "Not connected to MongoDB");
}

AppError redis_not_connected_error() { return AppError(AppErrorKind::CONN_008, "Not connected to Redis"); }

AppError no_database_selected_error() { return AppError(AppErrorKind::CONN_008, "No database selected"); }

// The deadline is printed as given, in milliseconds: 30000 reads "(30000 ms)". The option name in
// the text is what the user is told to raise, so it must match the real option.
AppError server_reply_deadline_error(long long deadline_ms) {
  return AppError(
      AppErrorKind::CONN_011,
      fmt::format("The server did not answer within the reply deadline ({} ms); the connection was "
                  "dropped. Check the server and the network, or raise serverReplyDeadlineMs in the "
                  "connection's options",
                  deadline_ms));
}

AppError connection_lost_error() {
  return AppError(AppErrorKind::CONN_011, "Connection lost - the database server is unreachable");
}

// The reason replaces the "server is unreachable" wording of the overload without arguments rather
// than being added to it.
AppError connection_lost_error(std::string_view reason) {
  return AppError(AppErrorKind::CONN_011, fmt::format("Connection lost - {}", reason));
}

AppError redis_connection_lost_error() {
  // The three escaped bytes are the UTF-8 form of an em dash, so the literal does not depend on
  // the source file's encoding. The space after \x94 also ends the escape, since a hex escape
  // takes in every hex digit that follows.
  return AppError(AppErrorKind::CONN_011, "Connection lost \xE2\x80\x94 the Redis server is unreachable");
}

AppError redis_connection_lost_error(std::string_view cause) {
  return AppError(AppErrorKind::CONN_011,
                  fmt::format("Connection lost \xE2\x80\x94 the Redis server is unreachable ({})", cause));
}

// CONN_001 has no default message in the kind table, so each error of that kind built here
// supplies its own text.
AppError connection_acquire_error(std::string_view detail) {
  return AppError(AppErrorKind::CONN_001, fmt::format("Failed to acquire connection: {}", detail));
}

AppError connect_ended_error() {
  return AppError(AppErrorKind::CONN_001,
                  "Failed to connect: the connect was ended by a disconnect or delete of the connection");
}

AppError connection_test_error(std::string_view detail) {
  return AppError(AppErrorKind::CONN_001, fmt::format("Connection test failed: {}", detail));
}

AppError transaction_connection_error(std::string_view detail) {
  return AppError(AppErrorKind::CONN_001, fmt::format("Failed to create transaction connection: {}", detail));
}

AppError invalid_connection_string_error(std::string_view detail) {
  return AppError(AppErrorKind::CONN_001, fmt::format("Invalid connection string: {}", detail));
}

AppError redis_authentication_error(std::string_view detail) {
  return AppError(AppErrorKind::CONN_012, fmt::format("Redis authentication failed: {}", detail));
}

AppError ssh_tunnel_bind_error(std::string_view detail) {
  return AppError(AppErrorKind::SSH_001, fmt::format("Failed to bind local SSH-tunnel port: {}", detail));
}

AppError mssql_invalid_port_error() {
  return AppError(AppErrorKind::CONN_001, "MSSQL connection string has an invalid port");
}

AppError aws_credentials_read_error(std::string_view path, std::string_view detail) {
  return AppError(AppErrorKind::IAM_001, fmt::format("failed to read {}: {}", path, detail));
}

}  // namespace quillmere
