/*
 * Rejects statement text that holds a NUL anywhere in its view, a leading or trailing one
 * included, unless the engine has no SQL dialect.
 */
#include "services/database/execute/statement_text_check.h"

#include "support/error/app_error.h"

namespace quillmere {

void refuse_nul_in_statement(std::string_view sql, SqlDialect dialect) {
  if (dialect == SqlDialect::None || sql.find('\0') == std::string_view::npos) return;
  throw AppError(AppErrorKind::VALID_001,
                 "The statement contains a NUL byte, which ends statement text on the server; remove it and "
                 "run the statement again");
}

}  // namespace quillmere
