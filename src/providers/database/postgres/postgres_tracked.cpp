#include <nlohmann/json.hpp>

#include "domain/database/bulk_rows.h"
#include "domain/database/cancel_report.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_copy_text.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_row_estimates.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

CancelReport report(CancelOutcome outcome, bool partial) { return CancelReport{outcome, partial, false}; }

// The error of a failed acquire for tracked work; `what` names the work. A new connection whose
// server stopped answering, or a lost one, is reported as on any read (CONN_011).
auto tracked_acquire_failed(std::string_view what) {
  return [what](const PgClientFailure& failure) {
    return sql_client_error_to_app_error(
        AppError(AppErrorKind::CONN_001,
                 "Failed to acquire connection for tracked " + std::string(what) + ": " + failure.text()),
        failure.client());
  };
}

}  // namespace

std::function<void()> PostgresProvider::pool_waker() const {
  return [pool = std::weak_ptr<PgPool>(current_pool())] {
    if (std::shared_ptr<PgPool> live = pool.lock()) live->wake_waiters();
  };
}

void PostgresProvider::register_running(const QueryId& query_id, PgConnection& conn) {
  target_->running->add_connection(query_id, conn);
}

QueryResult PostgresProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                   ParamList params) {
  const auto run = [&](PgConnection& conn, bool pooled) {
    register_running(query_id, conn);
    const PgRunningQueryGuard unregister(target_->running, query_id, conn);
    try {
      return read_on(conn, pooled, query, params, query_id);
    } catch (const PgClientFailure& failure) {
      throw pg_read_failure(failure);
    }
  };
  const PgWaitingRun waiting(target_->running, query_id, pool_waker());
  return pg_on_statement_connection(
      PgStatementOrigin::User, *transaction_, target_->busy, [this] { return require_pool(); },
      tracked_acquire_failed("query"), run, waiting.abandoned());
}

std::uint64_t PostgresProvider::write_tracked(const std::optional<QueryId>& query_id,
                                              const std::string& query, const ParamList& params,
                                              const ParamDescriptors* descriptors) {
  return tracked_write(query_id, [&](PgConnection& conn) {
    const PgBoundParams bound = pg_bind(params, descriptors);
    return pg_affected_rows(conn.execute(query, bound));
  });
}

std::uint64_t PostgresProvider::tracked_write(const std::optional<QueryId>& query_id,
                                              const std::function<std::uint64_t(PgConnection&)>& body) {
  const PgRowEstimates::ForgetAfter changed(*estimates_);
  const auto run = [&](PgConnection& conn, bool /*pooled*/) -> std::uint64_t {
    std::optional<PgRunningQueryGuard> unregister;
    if (query_id) {
      register_running(*query_id, conn);
      unregister.emplace(target_->running, *query_id, conn);
    }
    try {
      return body(conn);
    } catch (const PgClientFailure& failure) {
      throw update_execution_error(failure.text());
    }
  };
  if (!query_id) {
    return pg_on_statement_connection(
        PgStatementOrigin::User, *transaction_, target_->busy, [this] { return require_pool(); },
        tracked_acquire_failed("update"), run);
  }
  const PgWaitingRun waiting(target_->running, *query_id, pool_waker());
  return pg_on_statement_connection(
      PgStatementOrigin::User, *transaction_, target_->busy, [this] { return require_pool(); },
      tracked_acquire_failed("update"), run, waiting.abandoned());
}

std::shared_ptr<const BulkRowsEncoder> PostgresProvider::bulk_rows_encoder() const {
  // Redshift has no COPY from the client, and CockroachDB's differs in what it commits.
  if (flavor_ != PostgresFlavor::PostgreSQL) return nullptr;
  return std::make_shared<PgCopyEncoder>();
}

std::uint64_t PostgresProvider::copy_rows_tracked(const std::optional<QueryId>& query_id,
                                                  const EncodedBulkRows& rows) {
  std::size_t next = 0;
  const auto fill = [&](std::string& piece) {
    if (next < rows.pieces.size()) piece = rows.pieces[next++];
    return next < rows.pieces.size();
  };
  return tracked_write(
      query_id, [&](PgConnection& conn) { return pg_affected_rows(conn.copy_in(rows.statement, fill)); });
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
  if (!entry) return report(CancelOutcome::NotTracked, false);
  // A run still waiting for a connection gives up at once; nothing ran on the server.
  if (entry->waiting) return report(CancelOutcome::Requested, false);
  // libpq's protocol cancel request, keyed to the running connection's own server process: it
  // needs no other connection (a full pool cannot hold it up). Requested once it went out; the
  // running connection's wait sends it again until the statement stops.
  if (!entry->cancel) return report(CancelOutcome::Unconfirmed, true);
  char error[256];
  const bool sent = PQcancel(entry->cancel.get(), error, sizeof error) == 1;
  return report(sent ? CancelOutcome::Requested : CancelOutcome::Unconfirmed, true);
}

}  // namespace quillmere
