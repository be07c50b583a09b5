#pragma once

#include <exception>
#include <string>

#include "providers/database/runtime/sql_client_error.h"

struct st_mysql;
struct st_mysql_stmt;

namespace quillmere {

// Thrown by the provider's Connector/C layer; the operations turn it into their AppError.
class MyClientFailure : public std::exception {
 public:
  MyClientFailure(SqlClientError error, unsigned int code, bool lost_with_reason = false)
      : error_(std::move(error)), code_(code), lost_with_reason_(lost_with_reason) {}
  const SqlClientError& client() const { return error_; }
  const std::string& text() const { return error_.message; }
  // Connector/C's or the server's error number; 0 for our own failures.
  unsigned int code() const { return code_; }
  // The link was dropped for a reason the text gives (the reply deadline cut the exchange, a
  // row past the packet limit may have been refused): answered as a lost connection with it.
  bool lost_with_reason() const { return lost_with_reason_; }
  const char* what() const noexcept override { return error_.message.c_str(); }

 private:
  SqlClientError error_;
  unsigned int code_;
  bool lost_with_reason_;
};

// The kind of a Connector/C error number: the lost-connection errors (2002, 2003, 2006, 2013) are
// Io, TLS set-up failures (2026) Tls, the server's errors (below 2000) Server.
SqlClientErrorKind my_error_kind(unsigned int code);
// Connector/C's own errors (2000-2999, 5000-5999): after one of them the connection's state is
// unknown, so it is never used again.
bool my_is_client_error(unsigned int code);
// The errors that mean an established connection's link is gone: the server went away or
// closed the session (a KILL), the socket or its TLS layer failed, the reply made no sense.
bool my_is_link_lost(unsigned int code);

// The failure as a command answers it: CONN_011 for a lost link (with the reason when one is
// known: the reply deadline cut it, or a row may have been past the packet limit), otherwise `built` unless
// the shared mapping says the connection was lost.
AppError my_failure_to_app_error(AppError built, const MyClientFailure& failure);

[[noreturn]] void throw_my_failure(SqlClientErrorKind kind, std::string message);
// The connection's last error.
[[noreturn]] void throw_my_failure(st_mysql* conn);
MyClientFailure my_failure_of(st_mysql* conn);
MyClientFailure my_failure_of(st_mysql_stmt* stmt);
// The statement's last error (the connection's, for a failure in a result's rows).
[[noreturn]] void throw_my_failure(st_mysql_stmt* stmt);

}  // namespace quillmere
