/*
 * Turns the error Connector/C last recorded on a connection or a statement into a MyClientFailure,
 * and sorts error numbers for the code that decides whether a connection can go on. Number, text
 * and SQLSTATE go through one helper, which picks the kind; the throwing forms only wrap the forms
 * that build. At the end, a failure becomes the AppError a command answers.
 */
#include "providers/database/mysql/my_client_error.h"

#include <errmsg.h>
#include <mysql.h>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

MyClientFailure coded(unsigned int code, const char* message, const char* sqlstate) {
  SqlClientError error;
  error.kind = my_error_kind(code);
  // Connector/C gives an empty text when it has no error recorded, so empty is treated like null
  // and the failure still says something.
  error.message = message != nullptr && *message != '\0' ? message : "unknown client error";
  // "HY000" is Connector/C's state for everything without one of its own.
  if (sqlstate != nullptr && *sqlstate != '\0' && std::string_view(sqlstate) != "HY000") {
    error.sqlstate = sqlstate;
  }
  return MyClientFailure(std::move(error), code);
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
  // Code 0 carries no error number and so is Other, like the client errors not listed above: 1045
  // gives Server, 2027 gives Other.
  return code != 0 && code < 2000 ? SqlClientErrorKind::Server : SqlClientErrorKind::Other;
}

void throw_my_failure(SqlClientErrorKind kind, std::string message) {
  SqlClientError error;
  error.kind = kind;
  error.message = std::move(message);
  throw MyClientFailure(std::move(error), 0);
}

MyClientFailure my_failure_of(MYSQL* conn) {
  return coded(mysql_errno(conn), mysql_error(conn), mysql_sqlstate(conn));
}

MyClientFailure my_failure_of(MYSQL_STMT* stmt) {
  // An error in the rows of a result (a row the server could not make) is kept on the connection,
  // not the statement.
  if (mysql_stmt_errno(stmt) == 0 && stmt->mysql != nullptr) return my_failure_of(stmt->mysql);
  return coded(mysql_stmt_errno(stmt), mysql_stmt_error(stmt), mysql_stmt_sqlstate(stmt));
}

void throw_my_failure(MYSQL* conn) { throw my_failure_of(conn); }

void throw_my_failure(MYSQL_STMT* stmt) { throw my_failure_of(stmt); }

bool my_is_client_error(unsigned int code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code < 6000);
}

bool my_is_link_lost(unsigned int code) {
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SSL_CONNECTION_ERROR:
    // From here on my_error_kind answers Other; MyConnection::fail relies on this list to turn
    // them into Io.
    case CR_MALFORMED_PACKET:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
      return true;
    default:
      return false;
  }
}

AppError my_failure_to_app_error(AppError built, const MyClientFailure& failure) {
  // `built` is dropped here, so the known reason replaces the command's own wording.
  if (failure.lost_with_reason())
    return AppError(AppErrorKind::CONN_011, "Connection lost - " + failure.text());
  return sql_client_error_to_app_error(std::move(built), failure.client());
}

}  // namespace quillmere
