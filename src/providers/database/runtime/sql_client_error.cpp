#include "providers/database/runtime/sql_client_error.h"

#include <utility>

#include "support/error/connection_errors.h"
#include "support/sql/redact_secrets.h"

namespace quillmere {
namespace {

constexpr const char* kTlsHint =
    " - TLS could not be established. If the server does not support TLS, set the SSL mode to "
    "'disable' or 'prefer'; otherwise check the CA certificate and verify mode.";

bool is_connection_lost(const SqlClientError& error) {
  if (error.kind == SqlClientErrorKind::Io) return true;
  if (!error.sqlstate) return false;
  const std::string& state = *error.sqlstate;
  if (state == "57P01") return true;
  return state.rfind("08", 0) == 0 && state != "08004";
}

}  // namespace

AppError sql_client_error_to_app_error(AppError built, const SqlClientError& error) {
  if (error.kind == SqlClientErrorKind::ReplyDeadline) return AppError(AppErrorKind::CONN_011, error.message);
  if (is_connection_lost(error)) {
    // A server that ended the session said why ("terminating connection due to administrator
    // command"); that text is the one to show, the server is not unreachable.
    if (error.kind == SqlClientErrorKind::Server && !error.message.empty()) {
      return connection_lost_error(error.message);
    }
    return connection_lost_error();
  }
  if (error.kind == SqlClientErrorKind::PoolTimeout) {
    return std::move(built).with_detail("probe_liveness", "1");
  }
  return built;
}

AppError client_connect_error_to_app_error(const SqlClientError& error, const std::string& context) {
  std::string message = redact_secrets(context + ": " + error.message);
  if (error.kind == SqlClientErrorKind::Tls) message += kTlsHint;
  const bool auth =
      error.kind == SqlClientErrorKind::Server && error.sqlstate && error.sqlstate->rfind("28", 0) == 0;
  return AppError(auth ? AppErrorKind::CONN_012 : AppErrorKind::CONN_001, std::move(message));
}

}  // namespace quillmere
