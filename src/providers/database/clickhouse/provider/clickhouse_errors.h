#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The ClickHouse provider's messages, built from their kinds in one place.

// CONN_001 "ClickHouse connection string must start with http:// or https://".
AppError clickhouse_bad_scheme_error();
// CONN_001 "ClickHouse connection string is missing a host".
AppError clickhouse_missing_host_error();
// CONN_001 "ClickHouse connection handshake failed: {detail}".
AppError clickhouse_handshake_error(std::string_view detail);
// CONN_008 "Not connected to ClickHouse".
AppError clickhouse_not_connected_error();
// QUERY_001 "ClickHouse request failed: {detail}".
AppError clickhouse_request_error(std::string_view detail);
// QUERY_001 "Failed to read ClickHouse response: {detail}".
AppError clickhouse_read_error(std::string_view detail);
// QUERY_001 "ClickHouse reply is larger than the connection's result cap ({cap} bytes): ...": a
// reply is never held past the cap.
AppError clickhouse_reply_cap_error(std::uint64_t cap);
// QUERY_001 "ClickHouse reply holds a value larger than the connection's value cap ({cap}
// bytes): ...": a value is never held past the cap.
AppError clickhouse_value_cap_error(std::uint64_t cap);
// QUERY_001 "ClickHouse error ({status}): {body}".
AppError clickhouse_status_error(int status, std::string_view body);
// QUERY_001 "ClickHouse error: {text}" (an error the server wrote into a streamed body).
AppError clickhouse_stream_exception_error(std::string_view text);
// QUERY_001 "Failed to parse ClickHouse JSONCompact response: {detail}".
AppError clickhouse_parse_error(std::string_view detail);
// VALID_001 "ClickHouse mutation placeholder/param count mismatch: {n} `?` placeholder(s) for
// {m} param(s)".
AppError clickhouse_placeholder_count_error(std::size_t placeholders, std::size_t params);
// RES_003 with the message given (the provider's refusals).
AppError clickhouse_unsupported_error(std::string_view message);

}  // namespace quillmere
