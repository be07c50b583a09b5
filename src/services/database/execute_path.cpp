/*
 * Takes one statement from its text to a finished result. execute_query first keeps it out of
 * another session's transaction, then the timed run classifies it, checks the read-only flag,
 * works out a row window and types the parameters. It then picks one route: console line, typed
 * transaction, write or read. The provider lock is held for single steps, not for the whole run,
 * unless the caller brought its own. Every route keeps the column registry in step with
 * transaction changes, and a successful run ends in the execution record.
 */
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "domain/database/redis_extension.h"
#include "domain/database/statement_facts.h"
#include "providers/database/utils/cancel_token.h"
#include "providers/database/utils/column_registry.h"
#include "providers/database/utils/connection_pool.h"
#include "providers/database/utils/execution_bookkeeping.h"
#include "providers/database/utils/paged_query.h"
#include "providers/database/utils/pool_provider.h"
#include "providers/database/utils/result_enrichment.h"
#include "providers/database/utils/result_text.h"
#include "repositories/connection_rows.h"
#include "services/database/connection_target.h"
#include "services/database/database_service.h"
#include "services/database/typed_transaction.h"
#include "services/database/typed_transaction_lease.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind. Unknown leaves the switch and takes the last return.
std::string_view kind_display_name(StatementKind kind) {
  switch (kind) {
    case StatementKind::Read:
      return "Read";
    case StatementKind::Write:
      return "Write";
    case StatementKind::Ddl:
      return "DDL";
    case StatementKind::Tcl:
      return "TCL";
    case StatementKind::Utility:
      return "Utility";
    case StatementKind::Unknown:
      break;
  }
  return "Unknown";
}

// The row window of a read, or none: only a single plain query without a limit of its own gets
// one, and only when the resolved policy gives a positive limit.
std::optional<std::uint64_t> window_limit(const ExecuteOptions& options, AutoLimitPreference preference,
                                          const StatementFacts& facts, SqlDialect dialect) {
  // Zero means no window throughout. In FromPreference mode a limit in the options beats the
  // preference, even when it is 0: options.limit 500 with a preference of 1000 gives 500, and
  // options.limit 0 gives no window at all.
  std::uint64_t limit = 0;
  switch (options.auto_limit.mode) {
    case AutoLimitPolicy::Mode::Disabled:
      return std::nullopt;
    case AutoLimitPolicy::Mode::Explicit:
      limit = options.auto_limit.value;
      break;
    case AutoLimitPolicy::Mode::FromPreference:
      if (options.limit) {
        limit = *options.limit;
      } else if (preference.enabled) {
        limit = preference.limit;
      }
      break;
  }
  const StatementClassification& classification = facts.classification;
  if (limit == 0 || classification.kind != StatementKind::Read || !classification.is_read_only)
    return std::nullopt;
  // The inspection describes SQL text, so for an engine without a dialect the classification above
  // decides alone.
  if (dialect != SqlDialect::None) {
    const LimitInspection& inspection = facts.limit;
    if (!inspection.is_single_read_query || inspection.writes_data || inspection.has_own_limit)
      return std::nullopt;
  }
  return limit;
}

// Tracked reads have no paged form of their own; these dialects take the shared LIMIT / OFFSET
// wrapper, the others (OFFSET ... FETCH) are read whole and cut.
bool wraps_with_limit_offset(SqlDialect dialect) {
  return dialect == SqlDialect::Postgres || dialect == SqlDialect::MySql || dialect == SqlDialect::Sqlite ||
         dialect == SqlDialect::ClickHouse;
}

// Kinds outside these two, Utility and Unknown among them, take the read route when they are
// neither a console line nor a typed transaction, so whatever rows they return reach the caller.
bool changes_rows_or_schema(StatementKind kind) {
  return kind == StatementKind::Write || kind == StatementKind::Ddl;
}

}  // namespace

// Runs under the provider lock the caller took, inside its try block. Success is recorded by the
// caller at the end of the run; a failure never gets that far, which is why it is recorded here.
QueryResult DatabaseService::run_console_line(DatabaseProvider& provider, const std::string& connection_id,
                                              const std::string& sql, const ExecuteOptions& options,
                                              ParamList typed, std::optional<std::uint64_t> limit,
                                              std::uint64_t offset, const StatementFacts& facts,
                                              std::chrono::steady_clock::time_point started) {
  // The provider was looked up again for this step: a rebuilt one may be of another kind.
  RedisExtension* redis = provider.as_redis_extension();
  if (!redis)
    throw AppError(AppErrorKind::SCHEMA_011, "console_exec is only available for Redis connections");
  const std::optional<std::uint64_t> window =
      changes_rows_or_schema(facts.classification.kind) ? std::nullopt : limit;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> paging;
  if (window) paging.emplace(*window, offset);
  try {
    // The database can be dereferenced because the caller takes this route only when
    // options.database is set.
    QueryResult result = redis->console_exec(*options.database, sql, typed, paging);
    if (window) apply_row_limit(result, window, facts.paging);
    return result;
  } catch (const AppError& error) {
    // A failed console line is still logged, and kept in the history when asked.
    record_execution(connection_id, sql, whole_milliseconds(std::chrono::steady_clock::now() - started),
                     std::nullopt, app_error_fmt(error), options.save_to_history, options.tab_id);
    // Goes on to the caller's catch-all, which still has to update the column registry.
    throw;
  }
}

// Called only for statements not classified as read-only. A connection with no stored row passes,
// as does one whose read_only flag is off.
void DatabaseService::refuse_read_only(const std::string& connection_id,
                                       StatementClassification classification) {
  std::optional<Connection> stored = repo_get_connection_lenient(*storage_, cipher_, connection_id);
  if (!stored || !stored->read_only) return;
  throw AppError(AppErrorKind::QUERY_010, "Connection '" + stored->name + "' is in read-only mode. " +
                                              std::string(kind_display_name(classification.kind)) +
                                              " queries are not allowed.");
}

QueryResult DatabaseService::execute_query(const std::string& connection_id, const std::string& sql,
                                           const ExecuteOptions& options, ExecuteControl control) {
  // A caller holding the connection's lock owns it: no other session can hold a transaction on it.
  // A session's transaction belongs to that session alone: a statement from outside any session
  // cannot join it either (a COMMIT from there would end it behind the session's back).
  if (!control.held && (options.user_authored || !options.session_id)) {
    const std::optional<std::string> holder = pool_->leases().get(connection_id);
    if (holder && (!options.session_id || *holder != *options.session_id)) {
      // A lease alone does not block: the connection must be live and really inside a transaction.
      // If session A has one open, a user-authored statement from session B gets TX_001, and so
      // does any statement without a session. The lock taken here is a temporary that ends with
      // the condition, so the run can take it again later.
      if (auto live = pool_->live().get(connection_id); live && live->handle->lock()->is_in_transaction()) {
        throw AppError::from_kind(AppErrorKind::TX_001);
      }
    }
  }
  return execute_with_open_table_timing(connection_id, sql, options, control);
}

QueryResult DatabaseService::execute_with_open_table_timing(const std::string& connection_id,
                                                            const std::string& sql,
                                                            const ExecuteOptions& options,
                                                            ExecuteControl control) {
  // Taken before the pool lookup, so the recorded duration includes connecting, waiting for the
  // lock and loading metadata, not just the time on the server.
  const auto started = std::chrono::steady_clock::now();
  // Tested first so that the target text is not built when debug logging is off.
  if (spdlog::should_log(spdlog::level::debug)) {
    spdlog::debug("db_op connection_id={} target={}", connection_id,
                  connection_target_text(*pool_, connection_id).value_or(""));
  }
  if (control.held && options.table_context) {
    throw AppError(AppErrorKind::SYS_009, "a run on a held connection cannot take a table context");
  }
  // Declared before own_lock: locals are destroyed in reverse order, so on a throw the lock is
  // released while the handle still exists.
  ProviderHandle handle;
  if (!control.held) handle = pool_get_provider(*pool_, connection_id);
  // The caller's lock for the whole run, or the handle's lock for each step of it.
  std::optional<ProviderLock> own_lock;
  // Call it only when own_lock is empty, since it asks the handle for the lock again. Each step
  // therefore ends with own_lock.reset(), which does nothing when the caller holds the connection.
  // The returned reference is not to be used past that reset, so both steps keep it in a block of
  // their own.
  const auto acquire = [&]() -> DatabaseProvider& {
    if (control.held) return **control.held;
    own_lock.emplace(handle->lock());
    return **own_lock;
  };
  StatementFacts facts;
  SqlDialect dialect = SqlDialect::None;
  bool context_in_transaction = false;
  // A statement that names its database on a Redis connection is a key-browser console line.
  bool console = false;
  {
    DatabaseProvider& provider = acquire();
    dialect = provider.sql_dialect();
    // Without a dialect there is nothing to recognise, and the provider gets an empty
    // RecognisedSql beside the raw text.
    facts = provider.statement_facts(
        sql, dialect == SqlDialect::None ? RecognisedSql{} : recognise_sql(sql, dialect));
    if (options.table_context) context_in_transaction = provider.is_in_transaction();
    console = options.database && provider.as_redis_extension() != nullptr;
    // From here to the next acquire() other runs may use the connection. The facts come from the
    // text and carry over, but the transaction state may change and is read again.
    own_lock.reset();
  }
  const StatementClassification& classification = facts.classification;
  if (!classification.is_read_only) refuse_read_only(connection_id, classification);
  // Throws for refused forms before the statement step begins, so neither the transaction nor the
  // lease has been touched.
  const std::optional<TransactionControl> typed_transaction =
      typed_transaction_control(sql, dialect, classification);

  const AutoLimitPreference preference = auto_limit_preference();
  const std::optional<std::uint64_t> limit = window_limit(options, preference, facts, dialect);
  const std::uint64_t offset = options.offset.value_or(0);
  // An id in untracked options stays here, and the provider then takes its untracked calls.
  const std::optional<QueryId> provider_query_id = options.tracked ? options.query_id : std::nullopt;

  // Metadata read inside a transaction may show uncommitted changes: it stays in this call.
  std::optional<TableContext> context;
  if (options.table_context) {
    context = TableContext{options.table_context->database, options.table_context->table,
                           context_in_transaction ? std::make_shared<MetadataLoadScope>() : nullptr};
    column_registry_register_source(*registry_, pool_, connection_id);
  }
  // Descriptors and values are built side by side, one of each per parameter and in the same
  // order. Without a table context the descriptor is null, but it is still pushed to keep the
  // positions matched.
  ParamDescriptors descriptors;
  std::vector<Json> values;
  for (const QueryParamInput& param : options.params) {
    descriptors.push_back(context
                              ? column_registry_fetch(*registry_, connection_id, context->database,
                                                      context->table, param.name, false, context->scope.get())
                              : nullptr);
    values.push_back(param.value);
  }
  ParamList typed = convert_query_params(std::move(values));
  // Providers receive the two lists as a pair, so a conversion that changed the number of values
  // would tie types to the wrong parameters. The run stops before the statement is sent.
  if (typed.size() != descriptors.size()) {
    throw AppError(AppErrorKind::SYS_009, "param/descriptor alignment: " + std::to_string(typed.size()) +
                                              " params vs " + std::to_string(descriptors.size()) +
                                              " descriptors");
  }

  QueryResult result;
  {
    DatabaseProvider& provider = acquire();
    // Catches a cancel that fired during the earlier steps or while waiting for the lock. It
    // stands outside the try block because nothing has run yet and the registry needs no update.
    if (control.cancelled && control.cancelled->fired()) throw AppError::from_kind(AppErrorKind::QUERY_002);
    // Compared with the state after the run to notice a transaction that began or ended, whichever
    // route caused it.
    const bool before = provider.is_in_transaction();
    try {
      if (console) {
        result = run_console_line(provider, connection_id, sql, options, std::move(typed), limit, offset,
                                  facts, started);
      } else if (typed_transaction) {
        // Throws when the command fails, so the lease moves and the caller's out value is set only
        // after the transaction has really changed. All of it happens under the provider lock.
        run_typed_transaction(provider, *typed_transaction);
        if (options.session_id) {
          move_lease_after_typed_transaction(*pool_, connection_id, *options.session_id, *typed_transaction);
        }
        if (control.typed_transaction) *control.typed_transaction = *typed_transaction;
      } else if (changes_rows_or_schema(classification.kind)) {
        const std::uint64_t affected =
            provider_query_id ? provider.execute_write_tracked_with_param_types(provider_query_id, sql,
                                                                                std::move(typed), descriptors)
                              : provider.execute_write_with_param_types(sql, std::move(typed), descriptors);
        // For a write, total_rows carries the number of affected rows, which is also what the
        // execution record gets.
        result.total_rows = affected;
      } else {
        std::optional<PagingEligibility> eligibility;
        // Stays empty without a limit, which also rules out both paged reads below.
        if (limit) eligibility = facts.paging;
        if (provider_query_id && limit && eligibility == PagingEligibility::Eligible &&
            wraps_with_limit_offset(dialect)) {
          // PostgreSQL binds the window, so that paging reuses one prepared statement.
          const std::string paged = dialect == SqlDialect::Postgres
                                        ? wrap_paged_query_bound(sql, *limit, offset, dialect, typed)
                                        : wrap_paged_query(sql, *limit, offset, dialect);
          // The paged text is built in a statement of its own because the bound form still needs
          // `typed`, which this call moves away. With limit 100 and offset 200, the server returns
          // at most 100 rows, starting after the first 200.
          result = provider.execute_read_tracked(*provider_query_id, paged, std::move(typed));
        } else if (provider_query_id) {
          result = provider.execute_read_tracked(*provider_query_id, sql, std::move(typed));
          // Read unwrapped: the window is applied to its rows here.
          if (eligibility == PagingEligibility::Eligible) eligibility = PagingEligibility::NotPageable;
        } else if (limit && eligibility == PagingEligibility::Eligible) {
          result = provider.execute_read_with_pagination(sql, std::move(typed), *limit, offset);
        } else {
          result = provider.execute_read_with_param_types(sql, std::move(typed), descriptors);
        }
        apply_row_limit(result, limit, eligibility);
        // Asked only for the first page of a read without a table context, so later pages do not
        // pay for an estimate again.
        if (offset == 0 && !options.table_context) {
          try {
            if (auto estimate = provider.estimate_query_row_count(facts)) result.estimated_count = estimate;
          } catch (const AppError&) {
            // An estimate is a courtesy; the result stands without it.
          }
        }
      }
    } catch (...) {
      // A failure inside a transaction may have aborted it, and with it what was read there.
      const bool after = provider.is_in_transaction();
      // Stricter than the success path below: a failure inside an open transaction bumps the
      // generation even if the transaction is still open afterwards (true before, true after).
      // With no transaction before or after, nothing is bumped.
      if (before || before != after) column_registry_bump_generation(*registry_, connection_id);
      column_registry_forget_if_changed(*registry_, connection_id, classification.is_read_only,
                                        classification.kind);
      throw;
    }
    const bool after = provider.is_in_transaction();
    // On success only a change counts. A typed BEGIN goes from false to true and bumps; a read
    // inside an open transaction leaves the generation alone.
    if (before != after) column_registry_bump_generation(*registry_, connection_id);
    column_registry_forget_if_changed(*registry_, connection_id, classification.is_read_only,
                                      classification.kind);
    // Released before metadata loading and the execution record, so these do not hold up other
    // runs on the connection.
    own_lock.reset();
  }
  // The classifier may have labelled a typed command Unknown, so the kind is set from what was
  // actually run.
  result.kind = typed_transaction ? StatementKind::Tcl : classification.kind;
  result.is_read_only = classification.is_read_only;

  // Writes and DDL are left out, as their result is a count and has no rows to describe.
  if (context && !changes_rows_or_schema(classification.kind)) {
    ColumnMetadataResult loaded = column_registry_get_or_load(*registry_, connection_id, *context, false);
    ResolvedSourceTable source = resolve_result_source_table(std::move(loaded.metadata), result.columns, sql,
                                                             dialect, *registry_, connection_id, *context);
    // Enrichment has to come first, since the row keys are computed from the enriched columns.
    // When it returns false, or there are no descriptors, row_keys stays as the provider left it.
    if (source.metadata.descriptors && enrich_result_columns(result.columns, *source.metadata.descriptors,
                                                             source.metadata.primary_key.get())) {
      result.row_keys = compute_row_keys(result.rows, offset, result.columns);
    }
  }
  record_execution(connection_id, sql, whole_milliseconds(std::chrono::steady_clock::now() - started),
                   result.total_rows, std::nullopt, options.save_to_history, options.tab_id);
  return result;
}

}  // namespace quillmere
