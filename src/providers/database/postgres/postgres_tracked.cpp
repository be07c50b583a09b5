#include <nlohmann/json.hpp>

#include "domain/database/cancel_report.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

CancelReport report(CancelOutcome outcome, bool partial) { return CancelReport{outcome, partial, false}; }

// The message of a failed acquire for tracked work; `what` names the work.
auto tracked_acquire_failed(std::string_view what) {
  return [what](const PgClientFailure& failure) {
    return AppError(AppErrorKind::CONN_001,
                    "Failed to acquire connection for tracked " + std::string(what) + ": " + failure.text());
  };
}

}  // namespace

void PostgresProvider::register_running(const QueryId& query_id, PgConnection& conn) {
  PgRunningQueries::Entry entry;
  entry.socket = PQsocket(conn.raw());
  if (flavor_ == PostgresFlavor::PostgreSQL) {
    entry.backend_pid = conn.capture_backend_pid();
  } else {
    // The other flavours get libpq's protocol cancel request, so a cancel is really sent.
    entry.cancel = std::shared_ptr<PGcancel>(PQgetCancel(conn.raw()), PgCancelDeleter());
    if (!entry.cancel) return;
  }
  target_->running->add(query_id, std::move(entry));
}

QueryResult PostgresProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                   ParamList params) {
  const auto run = [&](PgConnection& conn, bool pooled) {
    try {
      register_running(query_id, conn);
    } catch (const PgClientFailure& failure) {
      throw backend_pid_error(failure.text());
    }
    const PgRunningQueryGuard unregister(target_->running, query_id, conn);
    try {
      return read_on(conn, pooled, query, params, query_id);
    } catch (const PgClientFailure& failure) {
      throw query_execution_error(failure.text());
    }
  };
  return pg_on_statement_connection(
      *transaction_, [this] { return require_pool(); }, tracked_acquire_failed("query"), run);
}

std::uint64_t PostgresProvider::write_tracked(const std::optional<QueryId>& query_id,
                                              const std::string& query, const ParamList& params,
                                              const ParamDescriptors* descriptors) {
  const auto run = [&](PgConnection& conn, bool /*pooled*/) -> std::uint64_t {
    std::optional<PgRunningQueryGuard> unregister;
    if (query_id) {
      try {
        register_running(*query_id, conn);
      } catch (const PgClientFailure& failure) {
        throw backend_pid_error(failure.text());
      }
      unregister.emplace(target_->running, *query_id, conn);
    }
    const PgBoundParams bound = pg_bind(params, descriptors);
    try {
      return pg_affected_rows(conn.execute(query, bound));
    } catch (const PgClientFailure& failure) {
      throw update_execution_error(failure.text());
    }
  };
  return pg_on_statement_connection(
      *transaction_, [this] { return require_pool(); }, tracked_acquire_failed("update"), run);
}

std::uint64_t PostgresProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                      const std::string& query, ParamList params) {
  return write_tracked(query_id, query, params);
}

std::uint64_t PostgresProvider::execute_write_tracked_with_param_types(const std::optional<QueryId>& query_id,
                                                                       const std::string& query,
                                                                       ParamList params,
                                                                       const ParamDescriptors& descriptors) {
  return write_tracked(query_id, query, params, &descriptors);
}

CancelReport PostgresProvider::cancel_query(const QueryId& query_id) {
  return pg_cancel_running(*target_, query_id);
}

CancelReport pg_cancel_running(PgCancelTarget& target, const QueryId& query_id) {
  // Marked before the cancel goes out: its connection is closed after the statement, so a cancel
  // that lands late cannot stop the next borrower's statement.
  std::optional<PgRunningQueries::Entry> entry = target.running->mark_cancelled(query_id);
  if (target.flavor != PostgresFlavor::PostgreSQL) {
    // Requested only when a cancel request actually went out.
    if (!entry || !entry->cancel) return report(CancelOutcome::Unconfirmed, true);
    char error[256];
    const bool sent = PQcancel(entry->cancel.get(), error, sizeof error) == 1;
    return report(sent ? CancelOutcome::Requested : CancelOutcome::Unconfirmed, true);
  }
  if (!entry || !entry->backend_pid) return report(CancelOutcome::NotTracked, false);
  std::shared_ptr<PgPool> pool = target.current_pool();
  if (!pool) return report(CancelOutcome::Unconfirmed, true);
  try {
    // Always a pooled connection: the transaction's own one is busy with the statement.
    PgPooledConnection conn = pool->acquire();
    const QueryResult answer = pg_decode_result(
        conn->execute("SELECT pg_cancel_backend($1)", pg_bind_params({TypedParam{*entry->backend_pid}}))
            .get());
    const bool cancelled = answer.rows.size() == 1 && answer.rows.cell_count(0) != 0 &&
                           answer.rows.cell(0, 0).type == CellType::Bool && answer.rows.cell(0, 0).boolean;
    return report(cancelled ? CancelOutcome::Requested : CancelOutcome::Unconfirmed, true);
  } catch (const std::exception&) {
    return report(CancelOutcome::Unconfirmed, true);
  }
}

}  // namespace quillmere
