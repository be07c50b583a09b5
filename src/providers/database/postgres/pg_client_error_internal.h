#pragma once

#include <string>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

// The one mapping from libpq's error reports to PgClientError.

// A failed result (or none, when the connection broke): the server's fields when it sent an
// error, the server's reason when it ended the session, else the connection's message as an
// I/O failure.
PgClientError pg_error_from_result(const PGresult* result, const PGconn* conn);
// A failure outside a result (sending a query, a broken connection).
PgClientError pg_error_from_connection(const PGconn* conn);
// A failed connect, from the verbose connection message (which carries the SQLSTATE of a server
// refusal); the text is given back in libpq's default form.
PgClientError pg_error_from_connect_message(const std::string& verbose_message);

// Throws PgClientFailure unless `result` has one of the two accepted statuses.
PgResultPtr pg_check_result(PgResultPtr result, const PGconn* conn, ExecStatusType ok,
                            ExecStatusType also_ok = PGRES_COMMAND_OK);

}  // namespace quillmere
