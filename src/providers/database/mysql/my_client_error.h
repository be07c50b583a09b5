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
  MyClientFailure(SqlClientError error, unsigned int code) : error_(std::move(error)), code_(code) {}
  const SqlClientError& client() const { return error_; }
  const std::string& text() const { return error_.message; }
  // Connector/C's or the server's error number; 0 for our own failures.
  unsigned int code() const { return code_; }
  const char* what() const noexcept override { return error_.message.c_str(); }

 private:
  SqlClientError error_;
  unsigned int code_;
};

// The kind of a Connector/C error number: the lost-connection errors (2002, 2003, 2006, 2013) are
// Io, TLS set-up failures (2026) Tls, the server's errors (below 2000) Server.
SqlClientErrorKind my_error_kind(unsigned int code);

[[noreturn]] void throw_my_failure(SqlClientErrorKind kind, std::string message);
// The connection's last error.
[[noreturn]] void throw_my_failure(st_mysql* conn);
// The statement's last error.
[[noreturn]] void throw_my_failure(st_mysql_stmt* stmt);

}  // namespace quillmere
