/*
 * Builds the ClickHouse provider's AppError values, pairing each failure with its kind and its
 * message text. The functions return the error and leave the throw to the caller, so a call
 * without `throw` has no effect. Details arrive as views and are copied into the message, so the
 * caller's buffer need not outlive the call.
 */
#include "providers/database/clickhouse/provider/clickhouse_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError clickhouse_bad_scheme_error() {
  return AppError(AppErrorKind::CONN_001, "ClickHouse connection string must start with http:// or https://");
}

AppError clickhouse_missing_host_error() {
  return AppError(AppErrorKind::CONN_001, "ClickHouse connection string is missing a host");
}

AppError clickhouse_handshake_error(std::string_view detail) {
  return AppError(AppErrorKind::CONN_001, fmt::format("ClickHouse connection handshake failed: {}", detail));
}

AppError clickhouse_not_connected_error() {
  return AppError(AppErrorKind::CONN_008, "Not connected to ClickHouse");
}

AppError clickhouse_request_error(std::string_view detail) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("ClickHouse request failed: {}", detail));
}

AppError clickhouse_read_error(std::string_view detail) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("Failed to read ClickHouse response: {}", detail));
}

// `cap` is the limit that was crossed, not the size of the reply: a cap of 1048576 reads "(1048576
// bytes)".
AppError clickhouse_reply_cap_error(std::uint64_t cap) {
  return AppError(
      AppErrorKind::QUERY_001,
      fmt::format("ClickHouse reply is larger than the connection's result cap ({} bytes): "
                  "select fewer rows or columns, or raise maxResultBytes in the connection's options",
                  cap));
}

// Concerns one value, whereas clickhouse_reply_cap_error concerns the whole reply, so the advice
// names a different option, maxValueBytes.
AppError clickhouse_value_cap_error(std::uint64_t cap) {
  return AppError(
      AppErrorKind::QUERY_001,
      fmt::format("ClickHouse reply holds a value larger than the connection's value cap ({} bytes): "
                  "select a shorter part of it (substring), or raise maxValueBytes in the connection's "
                  "options",
                  cap));
}

// The body goes in as given, neither trimmed nor parsed: status 500 with body "x" reads
// "ClickHouse error (500): x".
AppError clickhouse_status_error(int status, std::string_view body) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("ClickHouse error ({}): {}", status, body));
}

AppError clickhouse_stream_exception_error(std::string_view text) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("ClickHouse error: {}", text));
}

AppError clickhouse_parse_error(std::string_view detail) {
  return AppError(AppErrorKind::QUERY_001,
                  fmt::format("Failed to parse ClickHouse JSONCompact response: {}", detail));
}

// Both counts have the same type, so swapped arguments would still compile. The placeholders come
// first: (2, 3) reads "2 `?` placeholder(s) for 3 param(s)".
AppError clickhouse_placeholder_count_error(std::size_t placeholders, std::size_t params) {
  return AppError(AppErrorKind::VALID_001,
                  fmt::format("ClickHouse mutation placeholder/param count mismatch: {} `?` placeholder(s) "
                              "for {} param(s)",
                              placeholders, params));
}

AppError clickhouse_unsupported_error(std::string_view message) {
  return AppError(AppErrorKind::RES_003, std::string(message));
}

}  // namespace quillmere
