#pragma once

#include <exception>
#include <optional>
#include <string>

#include "providers/database/runtime/sql_client_error.h"

namespace quillmere {

// A libpq failure with the server's error fields that the provider's decisions read (the
// stale-plan check looks at the context, file and routine).
struct PgClientError {
  SqlClientError client;
  std::optional<std::string> where;
  std::optional<std::string> file;
  std::optional<std::string> routine;
};

// Thrown by the provider's libpq layer; the operations turn it into their AppError.
class PgClientFailure : public std::exception {
 public:
  explicit PgClientFailure(PgClientError error) : error_(std::move(error)) {}
  const PgClientError& error() const { return error_; }
  const SqlClientError& client() const { return error_.client; }
  const std::string& text() const { return error_.client.message; }
  const char* what() const noexcept override { return error_.client.message.c_str(); }

 private:
  PgClientError error_;
};

[[noreturn]] void throw_pg_failure(SqlClientErrorKind kind, std::string message);

// The AppError of a failed read, on whatever connection it ran or was to run: a lost connection or
// a reply deadline that passed is CONN_011 (the deadline's text names it), anything else QUERY_001
// with the client's text.
AppError pg_read_failure(const PgClientFailure& failure);

}  // namespace quillmere
