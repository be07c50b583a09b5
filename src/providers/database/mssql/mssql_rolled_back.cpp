// A read-only connection's statements inside a transaction that is always rolled back: SQL
// Server has no read-only session, so a write the classifier did not see is undone.
#include "morvath/net/connection.h"
#include "providers/database/mssql/mssql_pool_internal.h"
#include "providers/database/mssql/mssql_tracked_internal.h"

namespace quillmere {

namespace {

using boost::asio::awaitable;

struct Bracket {
  const char* open;
  const char* close;
};

// Inside a transaction already open a savepoint stands in for the transaction, so that the
// rollback undoes the statement alone. The plain rollback also holds after a statement whose
// error already ended the transaction.
constexpr Bracket kOwnTransaction{"BEGIN TRANSACTION", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"};
constexpr Bracket kSavepoint{"SAVE TRANSACTION qm_read_only", "ROLLBACK TRANSACTION qm_read_only"};

}  // namespace

MssqlCall mssql_rolled_back_call(MssqlCall call) {
  return [call = std::move(call)](MssqlConnection& conn) -> awaitable<void> {
    const Bracket& b = conn.client->transaction_descriptor() != 0 ? kSavepoint : kOwnTransaction;
    co_await mssql_run_batch(conn, b.open);
    std::exception_ptr failed;
    try {
      co_await call(conn);
    } catch (...) {
      failed = std::current_exception();
    }
    // A connection the statement broke, or left with its response still on the wire (a page
    // callback that failed), is not reused: closing it ends its transaction, and nothing waits
    // for the rest of the response.
    if (failed && (conn.health.dead() || conn.in_flight)) std::rethrow_exception(failed);
    try {
      co_await mssql_run_batch(conn, b.close);
    } catch (const morvath::TdsClientError&) {
      // Still inside the transaction, the connection is not reused: closing it rolls back.
      if (!failed) throw;
    }
    if (failed) std::rethrow_exception(failed);
  };
}

}  // namespace quillmere
