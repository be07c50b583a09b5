/*
 * Runs reads and writes for the user and for the core itself, and answers row estimates for plain
 * selects. The execute calls hand pg_on_statement_connection a body, which is given the connection
 * and whether it is pooled. Reads go through read_on, which may run a pooled statement a second
 * time after a stale cached plan; writes end in write_bound, which has no such second run. A
 * PgClientFailure from the statement becomes the read's or the write's error. Writes and estimates
 * meet in the shared estimates_.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "domain/database/query_result.h"
#include "domain/database/statement_facts.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_row_estimates.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/pg_single_row_internal.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "providers/database/postgres/postgres_provider.h"
#include "providers/database/runtime/paged_query.h"
#include "support/error/query_errors.h"
#include "support/sql/single_table_select.h"
#include "support/sql/sql_classifier.h"
#include "support/sql/statement_classification.h"

namespace quillmere {
namespace {

constexpr std::string_view kStalePlanMessage = "cached plan must not change result type";

// Asks for several signs at once because 0A000 is the server's general code for an unsupported
// feature: on its own it would let unrelated failures be run again.
bool is_stale_plan(const PgClientError& error) {
  const SqlClientError& client = error.client;
  if (client.kind != SqlClientErrorKind::Server || client.sqlstate != "0A000") return false;
  // The expected text has 39 characters, so a message shorter than 40 can only match by being
  // equal to it; a longer one may carry it anywhere.
  const bool message_matches = client.message.size() < 40
                                   ? client.message == kStalePlanMessage
                                   : client.message.find(kStalePlanMessage) != std::string::npos;
  // A filled context (where) means the error arose inside something the statement called, such as
  // a PL/pgSQL function, and not in the plan of the statement itself.
  if (!message_matches || error.where) return false;
  // The first pair is where PostgreSQL raises the error, the second where CockroachDB does. File
  // and routine must match as a pair.
  return (error.file == "plancache.c" && error.routine == "RevalidateCachedQuery") ||
         (error.file == "plan_opt.go" && error.routine == "runExecBuilder");
}

AppError write_failure(const PgClientFailure& failure) { return update_execution_error(failure.text()); }

PgStatementOrigin origin_of(StatementSource source) {
  switch (source) {
    case StatementSource::Core:
      return PgStatementOrigin::Core;
    case StatementSource::CoreRead:
      return PgStatementOrigin::CoreRead;
    case StatementSource::User:
      break;
  }
  return PgStatementOrigin::User;
}

// A write is never session-neutral, whoever wrote it: its triggers run as well.
PgStatementOrigin write_origin_of(StatementSource source) {
  const PgStatementOrigin origin = origin_of(source);
  return origin == PgStatementOrigin::CoreRead ? PgStatementOrigin::Core : origin;
}

}  // namespace

// The count libpq takes from the command tag: "UPDATE 12" gives 12 and "INSERT 0 5" gives 5. A
// command without a count, such as CREATE TABLE, gives an empty text, which must be caught first
// because std::stoull throws on it.
std::uint64_t pg_affected_rows(const PgResultPtr& result) {
  const char* tuples = PQcmdTuples(result.get());
  return tuples == nullptr || *tuples == '\0' ? 0 : std::stoull(tuples);
}

// Called from read_on's catch block. The order matters: the cache is cleared before the statement
// is judged, so a stale plan is dropped from the connection even when this statement is not
// repeated.
bool PostgresProvider::recover_stale_plan(PgConnection& conn, const PgClientFailure& failure,
                                          const std::string& query, const std::optional<QueryId>& query_id) {
  if (!is_stale_plan(failure.error())) return false;
  try {
    conn.clear_statement_cache();
  } catch (const PgClientFailure&) {
    // The connection could not drop its statements, so a second run might meet the same plan;
    // false makes read_on throw the first failure, not this one.
    return false;
  }
  if (!classify_sql_statement(query, SqlDialect::Postgres).is_read_only) return false;
  // A cancelled statement has lost its entry and is not run again.
  return !query_id || target_->running->contains(*query_id);
}

QueryResult PostgresProvider::read_on(PgConnection& conn, bool pooled, const std::string& query,
                                      const ParamList& params, const std::optional<QueryId>& query_id,
                                      const ParamDescriptors* descriptors) {
  // Binding is part of the lambda, so a second run binds the untouched params afresh and shares
  // nothing with the failed one.
  const auto run = [&] {
    return pg_read_all(conn, query, pg_bind(params, descriptors), pg_reply_caps(config_),
                       column_origins(query), read_road(query, params));
  };
  try {
    return run();
  } catch (const PgClientFailure& failure) {
    // On the transaction's connection (pooled is false) the error has already aborted the
    // transaction, and the server would refuse a second run; recover_stale_plan is then not even
    // called. The bare throw passes on the original failure.
    if (!pooled || !recover_stale_plan(conn, failure, query, query_id)) throw;
  }
  // Outside the try, so a second stale plan goes to the caller and the read cannot loop.
  return run();
}

QueryResult PostgresProvider::execute_read(const std::string& query, ParamList params) {
  spdlog::trace("execute_read provider=postgres query_len={} params_count={}", query.size(), params.size());
  try {
    // The pool is passed as a call, not a value: CONN_008 can arise only if a pool is asked for.
    // The empty query id means that no registry entry is looked up before a second run.
    return pg_on_statement_connection(
        origin_of(statement_source_), *transaction_, target_->busy, [this] { return require_pool(); },
        pg_read_failure,
        [&](PgConnection& conn, bool pooled) { return read_on(conn, pooled, query, params, {}); });
  } catch (const PgClientFailure& failure) {
    throw pg_read_failure(failure);
  }
}

QueryResult PostgresProvider::execute_read_with_param_types(const std::string& query, ParamList params,
                                                            const ParamDescriptors& descriptors) {
  try {
    return pg_on_statement_connection(
        origin_of(statement_source_), *transaction_, target_->busy, [this] { return require_pool(); },
        pg_read_failure,
        [&](PgConnection& conn, bool pooled) {
          return read_on(conn, pooled, query, params, {}, &descriptors);
        });
  } catch (const PgClientFailure& failure) {
    throw pg_read_failure(failure);
  }
}

std::uint64_t PostgresProvider::execute_write(const std::string& query, ParamList params) {
  spdlog::trace("execute_write provider=postgres query_len={} params_count={}", query.size(), params.size());
  // Bound before write_bound is entered, so an exception from the binding is not turned into a
  // write failure; a read binds inside its try.
  return write_bound(query, pg_bind_params(params));
}

std::uint64_t PostgresProvider::write_bound(const std::string& query, const PgBoundParams& bound) {
  // Must be a named local declared before the try: it then lives until the write has ended, by
  // return or by exception. A temporary would be gone before the statement ran.
  const PgRowEstimates::ForgetAfter changed(*estimates_);
  try {
    return pg_on_statement_connection(
        write_origin_of(statement_source_), *transaction_, target_->busy, [this] { return require_pool(); },
        write_failure,
        [&](PgConnection& conn, bool) { return pg_affected_rows(conn.execute(query, bound)); });
  } catch (const PgClientFailure& failure) {
    throw write_failure(failure);
  }
}

std::uint64_t PostgresProvider::execute_write_with_param_types(const std::string& query, ParamList params,
                                                               const ParamDescriptors& descriptors) {
  return write_bound(query, bind_all(params, descriptors));
}

QueryResult PostgresProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                           std::uint64_t limit, std::uint64_t offset) {
  spdlog::trace("execute_read_with_pagination provider=postgres query_len={} limit={} offset={}",
                query.size(), limit, offset);
  // The window is bound: every page of the statement is one prepared statement on the server.
  const std::string paged = wrap_paged_query_bound(query, limit, offset, SqlDialect::Postgres, params);
  // Sharing execute_read gives a page the same connection choice, second run and errors as a plain
  // read. The params may be moved only here, since the wrapping above still uses them.
  return execute_read(paged, std::move(params));
}

std::optional<std::int64_t> PostgresProvider::estimate_query_row_count(const StatementFacts& facts) {
  if (!facts.single_table) return std::nullopt;
  const std::optional<SourceTable> source = source_table_of(*facts.single_table);
  if (!source) return std::nullopt;
  // The default serves the cache key only, so orders and public.orders share one entry; the lookup
  // below gets the schema as the query wrote it.
  const std::string schema = source->schema.value_or("public");
  // Read once, before the lookup: the kept estimate is stamped with the time the lookup began, not
  // the time it ended.
  const auto now = PgRowEstimates::Clock::now();
  if (auto kept = estimates_->find(schema, source->table, now)) return *kept;
  std::optional<std::int64_t> estimate = estimate_table_row_count(source->schema, source->table);
  estimates_->keep(schema, source->table, estimate, now);
  return estimate;
}

}  // namespace quillmere
