/*
 * Turns the client's error texts into application errors by searching them for ORA codes. Connect
 * failures may be replaced by an explanation and statement failures by a cancellation; the rest
 * keep their text behind the caller's prefix.
 */
#include "providers/database/oracle/oracle_error_mapping.h"

#include <fmt/format.h>

#include "providers/database/oracle/oracle_client_loading.h"
#include "support/error/oracle_errors.h"
#include "support/error/query_errors.h"

namespace quillmere {

AppError map_oracle_error(std::string_view text, AppErrorKind kind, std::string_view prefix) {
  if (kind == AppErrorKind::CONN_001) {
    if (auto explanation = explain_oracle_client_error(text)) {
      // The codes are tested in order, so a text holding both yields 28040. An explained text with
      // neither code keeps the kind CONN_001.
      const char* code = text.find("ORA-28040") != std::string_view::npos   ? "28040"
                         : text.find("ORA-28041") != std::string_view::npos ? "28041"
                                                                            : nullptr;
      AppError error(code ? AppErrorKind::CONN_015 : AppErrorKind::CONN_001, std::move(*explanation));
      // The explanation has replaced the message, so the client's own text survives only in this
      // detail.
      error.with_detail("oracle_error", std::string(text));
      if (code) error.with_detail("ora_code", code);
      return error;
    }
  }
  return AppError(kind, fmt::format("{}: {}", prefix, text));
}

AppError map_statement_error(std::string_view text, std::string_view prefix) {
  // A cancelled statement is reported without the prefix and the client's text.
  if (text.find("ORA-01013") != std::string_view::npos) return query_cancelled_error();
  return AppError(AppErrorKind::QUERY_001, fmt::format("{}: {}", prefix, text));
}

AppError oracle_read_only_schema_change_error() {
  return AppError(AppErrorKind::QUERY_010,
                  "The connection is in read-only mode: Oracle commits schema changes (CREATE, ALTER, DROP, "
                  "TRUNCATE, GRANT and the like) at once, so this statement was not sent");
}

}  // namespace quillmere
