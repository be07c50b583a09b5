/*
 * Fits PostgreSQL connections to the shared client pool: the pool's hooks open, reset and fail by
 * passing straight on to the connection and its connector. ClientPool and LentClient are
 * instantiated here for these traits.
 */
#include "providers/database/postgres/pg_pool.h"

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_connector_internal.h"
#include "providers/database/runtime/client_pool_internal.h"

namespace quillmere {

std::unique_ptr<PgConnection> PgPoolTraits::open(const PgConnectOptions& options,
                                                 std::chrono::steady_clock::time_point deadline) {
  return std::make_unique<PgConnection>(pg_connect(options, deadline), options.reply_deadline,
                                        options.flavor);
}

bool PgPoolTraits::start_reset(PgConnection& conn) { return conn.start_reset(); }

bool PgPoolTraits::finish_reset(PgConnection& conn) { return conn.finish_reset(); }

void PgPoolTraits::fail(SqlClientErrorKind kind, const char* text) { throw_pg_failure(kind, text); }

// Pairs with the extern template lines in the header; without these two, users of the pool would
// not link.
template class ClientPool<PgPoolTraits>;
template class LentClient<PgPoolTraits>;

}  // namespace quillmere
