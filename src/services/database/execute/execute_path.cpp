#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "domain/database/column_info.h"
#include "domain/database/json_typed_param.h"
#include "domain/database/redis_extension.h"
#include "domain/database/statement_facts.h"
#include "providers/database/runtime/cancel_token.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/execution_bookkeeping.h"
#include "providers/database/runtime/paged_query.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "providers/database/runtime/result_enrichment.h"
#include "providers/database/runtime/result_text.h"
#include "services/database/connection_loss.h"
#include "services/database/database_service.h"
#include "services/database/execute/connection_target.h"
#include "services/database/execute/read_window.h"
#include "services/database/execute/statement_text_check.h"
#include "services/database/execute/typed_transaction.h"
#include "services/database/execute/typed_transaction_lease.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"
#include "support/error/query_errors.h"
#include "support/error/system_errors.h"
#include "support/json/json_exact_number.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

// One statement on its way through the execute path.
struct Run {
  const std::string& connection_id;
  const std::string& sql;
  const ExecuteOptions& options;
  ExecuteControl control;
  std::chrono::steady_clock::time_point started;
};

// What the path decides about the statement before it runs it.
struct StatementPlan {
  StatementFacts facts;
  SqlDialect dialect = SqlDialect::None;
  // A statement that names its database on a Redis connection is a key-browser console line.
  bool console = false;
  bool context_in_transaction = false;
  std::optional<TransactionControl> typed_transaction;
  std::optional<std::uint64_t> limit;  // the row window of a read
  std::uint64_t offset = 0;
  std::optional<QueryId> provider_query_id;  // the id the provider tracks the statement by
  // One DDL statement on an engine whose DDL is transactional: failing outside a transaction,
  // it was undone whole by the server.
  bool undone_if_failed = false;
};

// The statement's parameters, typed for the provider.
struct BoundParams {
  std::optional<TableContext> context;
  ParamDescriptors descriptors;
  ParamList typed;
};

// The provider for each step of a run: the caller's lock for the whole run, the handle's lease
// kept from the first step to `release` (a run that loads no metadata between its steps), or
// a lease for the length of one step (between steps, metadata loads may take the provider). A
// page the core reads for itself (ExecuteControl::core_read) is a core read: it runs beside a
// user's statement that holds the connection, on another server connection.
class RunProvider {
 public:
  RunProvider(ConnectionPool& pool, const std::string& connection_id, const ExecuteControl& control,
              bool keep_lock)
      : held_(control.held), keep_lock_(keep_lock && !control.held) {
    if (held_) return;
    handle_ = pool_get_provider(pool, connection_id);
    terms_ = control.core_read ? core_read_terms(pool, connection_id, control.cancelled)
                               : LeaseTerms{CallClass::UserStatement, control.cancelled, std::nullopt};
  }

  // A tracked run cancelled while it waits for the provider gives up at once (QUERY_002).
  template <typename Step>
  auto step(Step&& body) {
    if (held_) return body(**held_);
    if (kept_) return body(**kept_);
    ProviderLease lease = lease_provider(handle_, terms_);
    if (!keep_lock_) return body(*lease);
    kept_ = std::make_unique<ProviderLease>(std::move(lease));
    return body(**kept_);
  }

  // Lets the kept lease go; later steps lease for themselves.
  void release() {
    kept_.reset();
    keep_lock_ = false;
  }

 private:
  ProviderLock* held_;
  bool keep_lock_;
  LeaseTerms terms_;
  std::unique_ptr<ProviderLease> kept_;
  ProviderHandle handle_;
};

// Tracked reads have no paged form of their own; these dialects take the shared LIMIT / OFFSET
// wrapper, the others (OFFSET ... FETCH) are read whole and cut.
bool wraps_with_limit_offset(SqlDialect dialect) {
  return dialect == SqlDialect::Postgres || dialect == SqlDialect::MySql || dialect == SqlDialect::Sqlite ||
         dialect == SqlDialect::ClickHouse;
}

bool changes_rows_or_schema(StatementKind kind) {
  return kind == StatementKind::Write || kind == StatementKind::Ddl;
}

// Whether the statement runs as a write, answering an affected count; a write that answers rows
// (RETURNING) runs as a read.
bool runs_as_write(const StatementClassification& classification) {
  return changes_rows_or_schema(classification.kind) && !classification.returns_rows;
}

// Recognises the statement once, lets the provider refine what it is, refuses what the
// connection may not run, and settles the row window.
StatementPlan plan_statement(DatabaseService& service, RunProvider& provider, const Run& run) {
  StatementPlan plan = provider.step([&](DatabaseProvider& held) {
    StatementPlan read;
    read.dialect = held.sql_dialect();
    refuse_nul_in_statement(run.sql, read.dialect);
    const RecognisedSql recognised =
        read.dialect == SqlDialect::None ? RecognisedSql{} : recognise_sql(run.sql, read.dialect);
    read.facts = held.statement_facts(run.sql, recognised);
    read.undone_if_failed = recognised.statements.size() == 1 &&
                            read.facts.classification.kind == StatementKind::Ddl &&
                            held.supports_transactional_ddl();
    if (run.options.table_context) read.context_in_transaction = held.is_in_transaction();
    read.console = run.options.database && held.as_redis_extension() != nullptr;
    return read;
  });
  const StatementClassification& classification = plan.facts.classification;
  refuse_on_read_only(service.pool(), run.connection_id, classification);
  plan.typed_transaction = typed_transaction_control(run.sql, plan.dialect, classification);
  plan.limit = read_window_limit(run.options, service.auto_limit_preference(), plan.facts, plan.dialect);
  plan.offset = run.options.offset.value_or(0);
  if (run.options.tracked) plan.provider_query_id = run.options.query_id;
  return plan;
}

// ClickHouse takes its values inside the statement's text, as literals of what they are: a text
// that its column's type reads as a number goes as that number (18.16 compares no number with a
// text). The types are the table's columns (ClickHouse keeps no column metadata for binding); a
// text its column's type does not read stays as it came, for the server to judge.
void type_clickhouse_texts(DatabaseService& service, const Run& run, const TableContext& context,
                           const std::vector<Json>& texts, ParamList& typed) {
  if (std::none_of(texts.begin(), texts.end(), [](const Json& text) { return text.is_string(); })) return;
  std::map<std::string, std::string> types;
  try {
    ProviderLease provider = lease_connection(service.pool(), run.connection_id, {CallClass::CoreRead});
    for (const ColumnInfo& column : provider->get_table_columns(context.database, context.table))
      types.emplace(column.name, column.data_type);
  } catch (const AppError&) {
    return;  // the texts go as they are
  }
  for (std::size_t i = 0; i < texts.size() && i < run.options.params.size(); ++i) {
    const auto type = types.find(run.options.params[i].name);
    if (type == types.end() || !texts[i].is_string()) continue;
    try {
      if (std::optional<TypedParam> value = json_to_typed_param(texts[i], type->second))
        typed[i] = std::move(*value);
    } catch (const AppError&) {
    }
  }
}

// Types the parameters; with a table context, each by the column of the same name.
BoundParams bind_params(DatabaseService& service, const Run& run, const StatementPlan& plan) {
  BoundParams bound;
  const ExecuteOptions& options = run.options;
  // Metadata read inside a transaction may show uncommitted changes: it stays in this call.
  if (options.table_context) {
    bound.context =
        TableContext{options.table_context->database, options.table_context->table,
                     plan.context_in_transaction ? std::make_shared<MetadataLoadScope>() : nullptr};
    column_registry_register_source(service.registry(), service.pool_ptr(), run.connection_id);
  }
  std::vector<Json> values;
  for (const QueryParamInput& param : options.params) {
    const TableContext* context = bound.context ? &*bound.context : nullptr;
    bound.descriptors.push_back(context ? column_registry_fetch(service.registry(), run.connection_id,
                                                                context->database, context->table, param.name,
                                                                false, context->scope.get())
                                        : nullptr);
    // SQLite reads a number literal past 64 bits as a real, which its own client then stores in
    // every column affinity: the digits go as that double. Elsewhere they go as a decimal.
    values.push_back(plan.dialect == SqlDialect::Sqlite ? json_exact_numbers_as_doubles(param.value)
                                                        : param.value);
  }
  std::vector<Json> texts = plan.dialect == SqlDialect::ClickHouse ? values : std::vector<Json>{};
  bound.typed = convert_query_params(std::move(values));
  if (bound.typed.size() != bound.descriptors.size()) {
    throw param_alignment_error(bound.typed.size(), bound.descriptors.size());
  }
  if (bound.context && !texts.empty())
    type_clickhouse_texts(service, run, *bound.context, texts, bound.typed);
  return bound;
}

// One console line: the window for reads, then the row limit. A failed line is still logged,
// and kept in the history when asked.
QueryResult run_console_line(DatabaseService& service, DatabaseProvider& provider, const Run& run,
                             const StatementPlan& plan, ParamList typed) {
  // The provider was looked up again for this step: a rebuilt one may be of another kind.
  RedisExtension* redis = provider.as_redis_extension();
  if (!redis)
    throw AppError(AppErrorKind::SCHEMA_011, "console_exec is only available for Redis connections");
  const std::optional<std::uint64_t> window =
      changes_rows_or_schema(plan.facts.classification.kind) ? std::nullopt : plan.limit;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> paging;
  if (window) paging.emplace(*window, plan.offset);
  try {
    QueryResult result =
        redis->console_exec(*run.options.database, run.sql, typed, paging, plan.provider_query_id);
    if (window) apply_row_limit(result, window, plan.facts.paging);
    return result;
  } catch (const AppError& error) {
    service.record_execution(run.connection_id, run.sql,
                             whole_milliseconds(std::chrono::steady_clock::now() - run.started), std::nullopt,
                             app_error_fmt(error), run.options.save_to_history, run.options.tab_id);
    throw;
  }
}

// A typed BEGIN, COMMIT or ROLLBACK: the provider's transaction operation, and the session's
// lease follows it.
void run_transaction_control(DatabaseService& service, DatabaseProvider& provider, const Run& run,
                             TransactionControl control) {
  run_typed_transaction(provider, control);
  if (run.options.session_id) {
    move_lease_after_typed_transaction(service.pool(), run.connection_id, *run.options.session_id, control);
  }
  if (run.control.typed_transaction) *run.control.typed_transaction = control;
}

// A read in the provider's form for it (tracked, paged or plain), cut to the window, with the
// engine's row estimate when it gives one.
QueryResult run_read(DatabaseProvider& provider, const Run& run, const StatementPlan& plan,
                     BoundParams bound) {
  const std::string& sql = run.sql;
  const std::optional<std::uint64_t>& limit = plan.limit;
  std::optional<PagingEligibility> eligibility;
  if (limit) eligibility = plan.facts.paging;
  QueryResult result;
  if (plan.provider_query_id && limit && eligibility == PagingEligibility::Eligible &&
      wraps_with_limit_offset(plan.dialect)) {
    // PostgreSQL binds the window, so that paging reuses one prepared statement.
    const std::string paged =
        plan.dialect == SqlDialect::Postgres
            ? wrap_paged_query_bound(sql, *limit, plan.offset, plan.dialect, bound.typed)
            : wrap_paged_query(sql, *limit, plan.offset, plan.dialect);
    result = provider.execute_read_tracked(*plan.provider_query_id, paged, std::move(bound.typed));
  } else if (plan.provider_query_id) {
    result = provider.execute_read_tracked(*plan.provider_query_id, sql, std::move(bound.typed));
    // Read unwrapped: the window is applied to its rows here.
    if (eligibility == PagingEligibility::Eligible) eligibility = PagingEligibility::NotPageable;
  } else if (limit && eligibility == PagingEligibility::Eligible) {
    result = provider.execute_read_with_pagination(sql, std::move(bound.typed), *limit, plan.offset);
  } else {
    result = provider.execute_read_with_param_types(sql, std::move(bound.typed), bound.descriptors);
  }
  apply_row_limit(result, limit, eligibility);
  if (plan.offset == 0 && !run.options.table_context) {
    try {
      if (auto estimate = provider.estimate_query_row_count(plan.facts)) result.estimated_count = estimate;
    } catch (const AppError&) {
      // An estimate is a courtesy; the result stands without it.
    }
  }
  return result;
}

// Tells the provider who wrote the statement, for its plain reads and writes: a text the user
// neither typed nor tracks (a row page, a row edit) is the core's own and ends at the connection's
// reply deadline; a read the caller vouches the core wrote (ExecuteControl::core_read) also
// leaves the server session as it found it.
class StatementSourceScope {
 public:
  StatementSourceScope(DatabaseProvider& provider, const Run& run, const StatementPlan& plan)
      : provider_(provider) {
    const ExecuteOptions& options = run.options;
    StatementSource source = StatementSource::User;
    if (!options.user_authored && !options.query_id) {
      const StatementClassification& classification = plan.facts.classification;
      const bool read = classification.kind == StatementKind::Read && classification.is_read_only;
      source = run.control.core_read && read ? StatementSource::CoreRead : StatementSource::Core;
    }
    provider_.set_statement_source(source);
  }
  StatementSourceScope(const StatementSourceScope&) = delete;
  StatementSourceScope& operator=(const StatementSourceScope&) = delete;
  ~StatementSourceScope() { provider_.set_statement_source(StatementSource::User); }

 private:
  DatabaseProvider& provider_;
};

// The statement through the provider operation its plan names.
QueryResult dispatch(DatabaseService& service, DatabaseProvider& provider, const Run& run,
                     const StatementPlan& plan, BoundParams bound) {
  const StatementSourceScope source(provider, run, plan);
  if (plan.console) return run_console_line(service, provider, run, plan, std::move(bound.typed));
  QueryResult result;
  if (plan.typed_transaction) {
    run_transaction_control(service, provider, run, *plan.typed_transaction);
  } else if (runs_as_write(plan.facts.classification)) {
    result.total_rows =
        plan.provider_query_id
            ? provider.execute_write_tracked_with_param_types(plan.provider_query_id, run.sql,
                                                              std::move(bound.typed), bound.descriptors)
            : provider.execute_write_with_param_types(run.sql, std::move(bound.typed), bound.descriptors);
  } else {
    result = run_read(provider, run, plan, std::move(bound));
  }
  return result;
}

// The cached column metadata after a run, whether it succeeded or failed: a transaction that
// began or ended, or a failure inside one (which may have aborted it, and with it what was read
// there), makes the connection's metadata a new generation; a changing statement forgets it,
// unless it failed outside a transaction and the server undid it (forgetting would only cost
// the table's readers meanwhile its metadata). One registry step, so a reader sees one change.
void keep_column_registry(ColumnRegistry& registry, const std::string& connection_id,
                          const StatementPlan& plan, bool before, bool after, bool failed) {
  const StatementClassification& classification = plan.facts.classification;
  const bool unchanged = failed && !before && !after && plan.undone_if_failed;
  column_registry_after_statement(registry, connection_id, before != after || (failed && before),
                                  unchanged || classification.is_read_only, classification.kind);
}

// Runs the statement under the provider's lock, keeping the column registry in step.
QueryResult run_statement(DatabaseService& service, RunProvider& provider, const Run& run,
                          const StatementPlan& plan, BoundParams bound) {
  return provider.step([&](DatabaseProvider& held) {
    if (run.control.cancelled && run.control.cancelled->fired())
      throw AppError::from_kind(AppErrorKind::QUERY_002);
    const bool before = held.is_in_transaction();
    QueryResult result;
    try {
      result = dispatch(service, held, run, plan, std::move(bound));
    } catch (const AppError& error) {
      keep_column_registry(service.registry(), run.connection_id, plan, before, held.is_in_transaction(),
                           true);
      // A lost link marks the connection lost (not healthy) before another command takes it.
      throw probe_on_connection_error(service.pool(), run.connection_id, error);
    } catch (...) {
      keep_column_registry(service.registry(), run.connection_id, plan, before, held.is_in_transaction(),
                           true);
      throw;
    }
    keep_column_registry(service.registry(), run.connection_id, plan, before, held.is_in_transaction(),
                         false);
    return result;
  });
}

// Completes a one-table read's columns (editability, types, keys) from the table's metadata.
void enrich_from_table(DatabaseService& service, const Run& run, const StatementPlan& plan,
                       const TableContext& context, QueryResult& result) {
  ColumnMetadataResult loaded =
      column_registry_get_or_load(service.registry(), run.connection_id, context, false);
  ResolvedSourceTable source =
      resolve_result_source_table(std::move(loaded.metadata), result.columns, run.sql, plan.dialect,
                                  service.registry(), run.connection_id, context);
  if (source.metadata.descriptors && enrich_result_columns(result.columns, *source.metadata.descriptors,
                                                           source.metadata.primary_key.get())) {
    // The provider's keys go first: a large result never holds two sets of them.
    result.row_keys.release();
    result.row_keys = compute_row_keys(result.rows, plan.offset, result.columns);
  }
}

}  // namespace

bool DatabaseService::is_read_only(const std::string& connection_id) const {
  return read_only_name(connection_id).has_value();
}

std::optional<std::string> DatabaseService::read_only_name(const std::string& connection_id) const {
  return pool_->read_only_name(connection_id);
}

void DatabaseService::refuse_read_only(const std::string& connection_id,
                                       StatementClassification classification) {
  classification.is_read_only = false;
  refuse_on_read_only(*pool_, connection_id, classification);
}

QueryResult DatabaseService::execute_query(const std::string& connection_id, const std::string& sql,
                                           const ExecuteOptions& options, ExecuteControl control) {
  // A caller holding the connection's lock owns it: no other session can hold a transaction on it.
  // A session's transaction belongs to that session alone: a statement from outside any session
  // cannot join it either (a COMMIT from there would end it behind the session's back).
  if (!control.held && (options.user_authored || !options.session_id)) {
    refuse_session_transaction(connection_id, options.session_id);
  }
  return execute_with_open_table_timing(connection_id, sql, options, control);
}

void DatabaseService::refuse_session_transaction(const std::string& connection_id,
                                                 const std::optional<std::string>& session_id) {
  const std::optional<std::string> holder = pool_->lease_holder(connection_id);
  if (holder && (!session_id || *holder != *session_id)) {
    if (auto live = pool_->live_entry(connection_id);
        live && lease_provider(live->handle, {CallClass::UserStatement})->is_in_transaction()) {
      throw AppError::from_kind(AppErrorKind::TX_001);
    }
  }
}

QueryResult DatabaseService::execute_with_open_table_timing(const std::string& connection_id,
                                                            const std::string& sql,
                                                            const ExecuteOptions& options,
                                                            ExecuteControl control) {
  const Run run{connection_id, sql, options, control, std::chrono::steady_clock::now()};
  if (spdlog::should_log(spdlog::level::debug)) {
    spdlog::debug("db_op connection_id={} target={}", connection_id,
                  connection_target_text(*pool_, connection_id).value_or(""));
  }
  if (control.held && options.table_context) {
    throw AppError(AppErrorKind::SYS_009, "a run on a held connection cannot take a table context");
  }
  // Metadata is loaded between planning and running only to type the parameters by a table's
  // columns: without a table context or without parameters (a plain page of a table), one lease
  // serves both.
  RunProvider provider(*pool_, connection_id, control, !options.table_context || options.params.empty());
  const StatementPlan plan = plan_statement(*this, provider, run);
  BoundParams bound = bind_params(*this, run, plan);
  const std::optional<TableContext> context = bound.context;
  QueryResult result = run_statement(*this, provider, run, plan, std::move(bound));
  provider.release();
  const StatementClassification& classification = plan.facts.classification;
  result.kind = plan.typed_transaction ? StatementKind::Tcl : classification.kind;
  result.is_read_only = classification.is_read_only;
  if (context && !runs_as_write(classification)) enrich_from_table(*this, run, plan, *context, result);
  const auto elapsed = whole_milliseconds(std::chrono::steady_clock::now() - run.started);
  record_execution(connection_id, sql, elapsed, result.total_rows, std::nullopt, options.save_to_history,
                   options.tab_id);
  return result;
}

}  // namespace quillmere
