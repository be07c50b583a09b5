#include "providers/database/mysql/my_client_error.h"

#include <errmsg.h>
#include <mysql.h>

namespace quillmere {
namespace {

[[noreturn]] void throw_coded(unsigned int code, const char* message, const char* sqlstate) {
  SqlClientError error;
  error.kind = my_error_kind(code);
  error.message = message != nullptr && *message != '\0' ? message : "unknown client error";
  // "HY000" is Connector/C's state for everything without one of its own.
  if (sqlstate != nullptr && *sqlstate != '\0' && std::string_view(sqlstate) != "HY000") {
    error.sqlstate = sqlstate;
  }
  throw MyClientFailure(std::move(error), code);
}

}  // namespace

SqlClientErrorKind my_error_kind(unsigned int code) {
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
      return SqlClientErrorKind::Io;
    case CR_SSL_CONNECTION_ERROR:
      return SqlClientErrorKind::Tls;
    default:
      break;
  }
  return code != 0 && code < 2000 ? SqlClientErrorKind::Server : SqlClientErrorKind::Other;
}

void throw_my_failure(SqlClientErrorKind kind, std::string message) {
  SqlClientError error;
  error.kind = kind;
  error.message = std::move(message);
  throw MyClientFailure(std::move(error), 0);
}

void throw_my_failure(MYSQL* conn) {
  throw_coded(mysql_errno(conn), mysql_error(conn), mysql_sqlstate(conn));
}

void throw_my_failure(MYSQL_STMT* stmt) {
  throw_coded(mysql_stmt_errno(stmt), mysql_stmt_error(stmt), mysql_stmt_sqlstate(stmt));
}

}  // namespace quillmere
