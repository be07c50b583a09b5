#pragma once

#include <cstdint>
#include <string_view>

#include "support/error/app_error.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

// The query messages more than one engine or path raises; each text is written here once.

// QUERY_001 "Query execution failed: {detail}".
AppError query_execution_error(std::string_view detail);
// QUERY_004 "Update execution failed: {detail}".
AppError update_execution_error(std::string_view detail);
// QUERY_001 "Query streaming failed: {detail}".
AppError query_streaming_error(std::string_view detail);
// QUERY_001 "The server reported an error without a message": a completion flagged as failed
// with no error text.
AppError server_error_without_message_error();
// QUERY_002 "Query cancelled": the server stopped the statement on the user's cancel.
AppError query_cancelled_error();
// QUERY_002 "Query cancelled before execution".
AppError cancelled_before_execution_error();
// QUERY_001 "Unexpected command type for query result": the command yields no rows.
AppError unexpected_command_for_rows_error();
// QUERY_001 "Routine '{routine}' not found in schema '{schema}'".
AppError routine_not_in_schema_error(std::string_view routine, std::string_view schema);
// QUERY_001 "{engine} reply is larger than the connection's result cap ({cap} bytes): select fewer
// rows or columns, or raise maxResultBytes in the connection's options".
AppError reply_result_cap_error(std::string_view engine, std::uint64_t cap);
// QUERY_001 "{engine} value is larger than the connection's value cap ({cap} bytes): select a part
// of it, or raise maxValueBytes in the connection's options".
AppError reply_value_cap_error(std::string_view engine, std::uint64_t cap);
// QUERY_010 "Connection '{name}' is in read-only mode. {Kind} queries are not allowed.": a statement
// of that kind refused on a read-only connection, by a service or by the provider's own send path.
AppError read_only_refusal_error(std::string_view connection_name, StatementKind kind);
// "Invalid Redis database name: {name}" under the kind of the operation that read it.
AppError invalid_redis_database_name_error(AppErrorKind kind, std::string_view name);

}  // namespace quillmere
