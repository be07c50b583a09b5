#include "services/assistant/tools/tool_statement_run.h"

#include <exception>
#include <memory>
#include <optional>
#include <system_error>

#include "domain/database/database_provider.h"
#include "domain/database/execute_options.h"
#include "domain/database/provider_handle.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_id.h"
#include "providers/database/runtime/cancellable_lock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "providers/database/runtime/query_tracker.h"
#include "providers/database/runtime/tracked_call_scope.h"
#include "services/assistant/tools/tool_time_limit.h"
#include "services/database/database_service.h"
#include "services/database/execute/tracked_run.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/error/assistant_errors.h"
#include "support/error/connection_errors.h"
#include "support/runtime/detached_threads.h"
#include "support/text/utf8_code_point.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {

namespace {

// Holds the connection for `body` inside the read-only scope, refusing an open transaction. The
// body runs on the turn's clone in the scope's database when there is one, the connection's
// provider held all the while, so nothing else runs on the connection meanwhile; it is told
// whether the server stops its statement at the scope's time limit.
template <typename Body>
void run_held(DatabaseService& database, const std::string& conn, const ToolRunControl& control,
              Body&& body) {
  ProviderHandle handle = pool_get_provider(database.pool(), conn);
  // The turn's cancel reaches a tool waiting behind the user's own statement on the connection,
  // and a tool's read never waits there past the core read's deadline.
  ProviderLock held = lock_within_read_deadline(database.pool(), conn, *handle, control.cancel);
  if (held->is_in_transaction()) throw AppError::from_kind(AppErrorKind::TX_001);
  const ProviderHandle elsewhere = control.databases && control.scope.database
                                       ? control.databases->in_database(*held, *control.scope.database)
                                       : nullptr;
  std::optional<ProviderLock> clone;
  if (elsewhere) clone.emplace(lock_unless_cancelled(*elsewhere, &control.cancel));
  ProviderLock& target = clone ? *clone : held;
  ToolStatementScope scope = control.scope;
  // As the live provider was built: it makes its own statements read-only from that.
  const std::optional<StoredConnectionEntry> entry = database.pool().stored_entry(conn);
  scope.read_only_connection = entry && entry->config.read_only;
  try {
    run_in_read_only_scope(*target, scope, [&](bool server_time_limit) { body(target, server_time_limit); });
  } catch (const AppError&) {
    // The server's answer to the cancel is the cancel.
    if (control.cancel.fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
    throw;
  }
}

}  // namespace

ProviderLock lock_within_read_deadline(const ConnectionPool& pool, const std::string& conn,
                                       LockedProvider& handle, const CancelToken& cancel) {
  const LeaseTerms terms = core_read_terms(pool, conn, &cancel);
  std::optional<ProviderLock> held = lock_until(handle, terms.cancelled, terms.deadline);
  if (!held) {
    throw connection_acquire_error(
        "the connection is busy with another statement; try again once it has ended, or cancel it");
  }
  return std::move(*held);
}

ToolRunControl tool_run_in(ToolRunControl control, const std::optional<std::string>& database) {
  if (database && !database->empty()) control.scope.database = database;
  return control;
}

void run_as_tool_run(const ToolRunControl& control, const TrackedStatement& run,
                     std::shared_ptr<QueryCanceller> canceller, ToolRunLimit limit,
                     const std::function<void(const CancelToken& cancelled)>& body) {
  if (control.tracker) {
    // A cancel before the registration below is kept, and the registration comes cancelled; one
    // after the run ended finds the id ended and does nothing. It waits for the server's answer
    // (up to the cancel answer bound) on a thread of its own, so that the cancel's other
    // callbacks, the run's watch among them, are not held behind it.
    control.cancel.on_fire([tracker = control.tracker, query_id = run.query_id] {
      try {
        start_detached_thread([tracker, query_id] { cancel_query(*tracker, query_id); });
      } catch (const std::system_error&) {
        cancel_query(*tracker, query_id);
      }
    });
  }
  const auto watched = [&](const CancelToken& cancelled) {
    // The limit is the program's own end time, whether or not the server keeps it too: a
    // stalled link answers neither the statement nor the server's own limit.
    std::optional<ToolTimeLimitWatch> watch;
    if (canceller) {
      watch.emplace(std::move(canceller), run.query_id, limit.limit, limit.server_keeps_it, control.cancel);
    }
    try {
      body(cancelled);
    } catch (const AppError&) {
      if (watch && watch->expired() && !control.cancel.fired()) {
        throw tool_statement_time_limit_error(
            std::chrono::duration_cast<std::chrono::seconds>(*limit.limit).count());
      }
      throw;
    }
  };
  if (!control.tracker) return watched(control.cancel);
  run_tracked(*control.tracker, run, watched);
}

QueryId tool_query_id() { return "assistant-tool-" + random_uuid_v4(); }

QueryResult run_tool_statement(DatabaseService& database, const std::string& conn,
                               const std::string& statement, std::optional<std::uint32_t> limit,
                               const ToolRunControl& control) {
  ExecuteOptions options;
  if (limit) options.limit = *limit;
  const QueryId query_id = tool_query_id();
  options.query_id = query_id;
  options.tracked = true;
  QueryResult result;
  run_held(database, conn, control, [&](ProviderLock& held, bool server_time_limit) {
    run_as_tool_run(
        control, {statement, query_id, conn, std::nullopt}, held->query_canceller(),
        {control.scope.time_limit, server_time_limit}, [&](const CancelToken& cancelled) {
          result = database.execute_query(conn, statement, options, ExecuteControl{&held, &cancelled});
        });
  });
  return result;
}

ExplainResult explain_tool_statement(DatabaseService& database, const std::string& conn,
                                     const std::string& statement, const ToolRunControl& control) {
  const QueryId query_id = tool_query_id();
  ExplainResult result;
  run_held(database, conn, control, [&](ProviderLock& held, bool server_time_limit) {
    run_as_tool_run(control, {statement, query_id, conn, std::nullopt}, held->query_canceller(),
                    {control.scope.time_limit, server_time_limit}, [&](const CancelToken&) {
                      // The plan takes no query id of its own: it runs under the run's.
                      const TrackedCallScope tracked(query_id);
                      result = DatabaseService::explain_held(held, statement);
                    });
  });
  return result;
}

Json tool_cell_json(const ResultRows& rows, std::size_t row, std::size_t column) {
  try {
    // A text of other bytes than UTF-8 (SQLite keeps any) could not be written for the model.
    const ResultRows::CellView cell = rows.cell(row, column);
    if (cell.type == CellType::Text && !is_valid_utf8(cell.text)) return utf8_lossy(cell.text);
    Json value = rows.cell_json(row, column);
    return value.is_discarded() ? Json(nullptr) : value;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string tool_text(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
}

}  // namespace quillmere
