#pragma once

#include <optional>
#include <string>

#include "support/error/app_error.h"

namespace quillmere {

// What a SQL client library (libpq, Connector/C) reported, reduced to what the shared mappings
// look at. Providers fill it from their own error structures.
enum class SqlClientErrorKind {
  Server,       // an error returned by the server, with its SQLSTATE
  Io,           // the socket failed or the server went away
  Tls,          // TLS could not be set up or the server's certificate was refused
  PoolTimeout,  // no pooled connection became free within the acquire time-out
  PoolClosed,   // the pool was closed while waiting or before
  // The server sent nothing within the connection's reply deadline and the connection was
  // dropped; the message is the whole text to show (server_reply_deadline_error).
  ReplyDeadline,
  Other,  // anything else the client reports (bad options, protocol)
};

struct SqlClientError {
  SqlClientErrorKind kind = SqlClientErrorKind::Other;
  // The client's text for the failure; for server errors the server's message.
  std::string message;
  std::optional<std::string> sqlstate;
};

// Turns connection-level failures into CONN_011 (an I/O error, SQLSTATE 57P01, any class 08
// state but 08004): "Connection lost - {the server's text}" when the server sent one, else
// "Connection lost - the database server is unreachable"; a reply deadline that passed becomes
// CONN_011 with the client's own text, which names the deadline; marks a pool time-out with
// probe_liveness = "1"; otherwise answers `built` unchanged.
AppError sql_client_error_to_app_error(AppError built, const SqlClientError& error);

// The error of a failed connect step: "{context}: {client text}" with secrets masked, the TLS
// hint appended for TLS failures; CONN_012 for SQLSTATE class 28, otherwise CONN_001.
AppError client_connect_error_to_app_error(const SqlClientError& error, const std::string& context);

}  // namespace quillmere
