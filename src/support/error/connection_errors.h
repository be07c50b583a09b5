#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The connection messages more than one engine or path raises; each text is written here once.

// CONN_008 with the kind's own message, "Not connected to database".
AppError not_connected_error();
// CONN_008 "Not connected to MongoDB".
AppError mongodb_not_connected_error();
// CONN_008 "Not connected to Redis".
AppError redis_not_connected_error();
// CONN_008 "No database selected".
AppError no_database_selected_error();
// CONN_011 "Connection lost - the database server is unreachable".
AppError connection_lost_error();
// CONN_011 "Connection lost - {reason}": the server ended the session and said why.
AppError connection_lost_error(std::string_view reason);
// CONN_011 "Connection lost — the Redis server is unreachable".
AppError redis_connection_lost_error();
// CONN_011 "Connection lost — the Redis server is unreachable ({cause})": the cause is why the
// connection was dropped (a broken reply, a timeout).
AppError redis_connection_lost_error(std::string_view cause);
// CONN_011 "The server did not answer within the reply deadline ({ms} ms) ...": a command the
// core sent on its own, or a reply that stalled; the connection is dropped.
AppError server_reply_deadline_error(long long deadline_ms);
// CONN_001 "Failed to acquire connection: {detail}".
AppError connection_acquire_error(std::string_view detail);
// CONN_001 "Failed to connect: the connect was ended by a disconnect or delete of the
// connection": a login given up at once rather than waited for.
AppError connect_ended_error();
// CONN_001 "Connection test failed: {detail}".
AppError connection_test_error(std::string_view detail);
// CONN_001 "Failed to create transaction connection: {detail}".
AppError transaction_connection_error(std::string_view detail);
// CONN_001 "Invalid connection string: {detail}".
AppError invalid_connection_string_error(std::string_view detail);
// CONN_012 "Redis authentication failed: {detail}".
AppError redis_authentication_error(std::string_view detail);
// SSH_001 "Failed to bind local SSH-tunnel port: {detail}".
AppError ssh_tunnel_bind_error(std::string_view detail);
// CONN_001 "MSSQL connection string has an invalid port".
AppError mssql_invalid_port_error();
// IAM_001 "failed to read {path}: {detail}": the AWS credentials file.
AppError aws_credentials_read_error(std::string_view path, std::string_view detail);

// The context each pooled SQL engine names when its pool cannot open a first connection.
inline constexpr char kCreatePoolFailed[] = "Failed to create connection pool";

}  // namespace quillmere
