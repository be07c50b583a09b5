#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// A client failure (its display text) as the given kind with "{prefix}: {text}". For connect
// failures (CONN_001) an explained client-library text comes first: CONN_015 with "ora_code" for
// an authentication-protocol mismatch (ORA-28040, else ORA-28041), otherwise CONN_001 with the
// explanation; both carry "oracle_error".
AppError map_oracle_error(std::string_view text, AppErrorKind kind, std::string_view prefix);

// A statement's failure: QUERY_002 "Query cancelled" when the text holds ORA-01013 (a break),
// else QUERY_001 "{prefix}: {text}".
AppError map_statement_error(std::string_view text, std::string_view prefix);

// QUERY_010 for a schema change on a read-only connection, which is never sent: Oracle commits
// around it, ending the read-only transaction that keeps the server unchanged.
AppError oracle_read_only_schema_change_error();

}  // namespace quillmere
