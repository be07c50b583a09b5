#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "providers/database/postgres/pg_busy_connections_internal.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "support/error/app_error.h"

namespace quillmere {

// The open transaction's dedicated connection, apart from the pool. The mutex is held for every
// exchange on that connection, so statements on it never overlap with each other or with
// commit and rollback. Dropping the slot closes the connection; the server then rolls back.
struct PgTransactionSlot {
  std::mutex mutex;
  std::unique_ptr<PgConnection> conn;  // guarded by mutex; present while a transaction is open
};

// Who wrote a statement: a user's statement waits as long as the server computes, the core's own
// ones end at the connection's reply deadline. A user's statement or the core's write may change
// the session, so the pooled connection it ran on has its session reset when it goes back; the
// core's own read (CoreRead) leaves the session as it found it and skips that round trip.
enum class PgStatementOrigin { User, Core, CoreRead };

// Runs `run(conn, pooled)` on the open transaction's connection, its slot held meanwhile, or else
// on a connection from the pool `require_pool()` answers. A failed acquire throws the error
// `acquire_failed(failure)` answers, so each caller keeps its own message for it; a wait given
// up through `abandoned` (a cancel, see PgWaitingRun) throws QUERY_002. Unless the origin is
// CoreRead, a pooled connection has its session reset when it goes back. The connection is
// registered in `busy` while `run` runs, so that a close can stop the statement.
template <typename RequirePool, typename AcquireFailed, typename Run>
auto pg_on_statement_connection(PgStatementOrigin origin, PgTransactionSlot& transaction,
                                const std::shared_ptr<PgBusyConnections>& busy, RequirePool&& require_pool,
                                AcquireFailed&& acquire_failed, Run&& run,
                                const std::atomic<bool>* abandoned = nullptr) {
  const auto run_bounded = [&](PgConnection& conn, bool pooled) {
    const PgBusyGuard registered(busy, conn);
    if (origin != PgStatementOrigin::User) return run(conn, pooled);
    const PgConnection::UserStatement user(conn);
    return run(conn, pooled);
  };
  std::unique_lock slot(transaction.mutex);
  if (transaction.conn) return run_bounded(*transaction.conn, false);
  slot.unlock();
  std::shared_ptr<PgPool> pool = require_pool();
  std::optional<PgPooledConnection> conn;
  const auto cancelled = [abandoned] { return abandoned != nullptr && abandoned->load(); };
  try {
    conn.emplace(pool->acquire(abandoned));
  } catch (const PgClientFailure& failure) {
    if (cancelled()) throw AppError::from_kind(AppErrorKind::QUERY_002);
    throw AppError(acquire_failed(failure));
  }
  if (cancelled()) throw AppError::from_kind(AppErrorKind::QUERY_002);
  if (origin != PgStatementOrigin::CoreRead) (*conn)->mark_session_used();
  return run_bounded(**conn, true);
}

// The row count of a command's result: 0 for a command that reports none.
std::uint64_t pg_affected_rows(const PgResultPtr& result);

}  // namespace quillmere
