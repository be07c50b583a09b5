#pragma once

#include <chrono>

#include "providers/database/postgres/pg_connect_options.h"
#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

// Opens one server connection without blocking past `deadline` (libpq's non-blocking connect:
// PQconnectStartParams, then PQconnectPoll driven by poll(2)). Throws PgClientFailure: a server
// refusal carries its SQLSTATE, a TLS failure is kind Tls, a server that accepted the connection
// and then sends nothing of the handshake for the options' reply deadline is kind ReplyDeadline,
// everything else (refused, unreachable, the deadline) is kind Io. The connection's notices are dropped
// rather than printed.
PgConnPtr pg_connect(const PgConnectOptions& options, std::chrono::steady_clock::time_point deadline);

// Installs, once per process, libpq's key-password hook so that an encrypted client key is only
// ever opened with the connection's sslpassword and OpenSSL never prompts on a terminal.
void pg_install_key_password_hook();

}  // namespace quillmere
