#pragma once

#include <chrono>
#include <memory>

#include "providers/database/postgres/pg_connect_options.h"
#include "providers/database/runtime/client_pool.h"
#include "providers/database/runtime/sql_client_error.h"

namespace quillmere {

class PgConnection;

// PostgreSQL's client in the shared client pool (libpq has none).
struct PgPoolTraits {
  using Connection = PgConnection;
  using Options = PgConnectOptions;
  // Throws PgClientFailure.
  static std::unique_ptr<PgConnection> open(const PgConnectOptions& options,
                                            std::chrono::steady_clock::time_point deadline);
  [[noreturn]] static void fail(SqlClientErrorKind kind, const char* text);
  // The session reset of a connection that comes back (PgConnection::start_reset,
  // PgConnection::finish_reset).
  static bool start_reset(PgConnection& conn);
  static bool finish_reset(PgConnection& conn);
};

using PgPool = ClientPool<PgPoolTraits>;
using PgPooledConnection = LentClient<PgPoolTraits>;

extern template class ClientPool<PgPoolTraits>;
extern template class LentClient<PgPoolTraits>;

}  // namespace quillmere
