/*
 * Carries out the table browser's reads and changes for one connection. Reads lease a provider
 * inside run_logged_call, whose callback hands its result out through a captured local. Changes
 * take two steps: a short lease lets the provider write the SQL text, then the DatabaseService
 * executes it statement by statement. Truncation with foreign-key checks off leaves that path and
 * keeps one leased provider through a whole transaction, recording its statements itself.
 */
#include "services/database/tables/tables_service.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "domain/database/database_provider.h"
#include "domain/database/query_result_json.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/typed_param.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "services/database/logged_call.h"
#include "services/database/transaction_cache_check.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {

namespace {

// table_truncate compares these two texts with the provider's first and last statements, so they
// must match character for character. A different spelling on either side would send the truncate
// down the ordinary batch path.
constexpr std::string_view kForeignKeyChecksOff = "SET FOREIGN_KEY_CHECKS=0";
constexpr std::string_view kForeignKeyChecksOn = "SET FOREIGN_KEY_CHECKS=1";

// Each statement on its own through the execute path; the first failure ends the batch.
void run_statement_batch(DatabaseService& service, const std::string& connection_id,
                         const std::vector<std::string>& statements) {
  // An empty list runs nothing and returns normally. Statements that ran before a failing one are
  // not undone here.
  for (const std::string& sql : statements) {
    service.execute_with_open_table_timing(connection_id, sql, ExecuteOptions{});
  }
}

// One statement of the pinned batch, recorded like the execute path records its runs.
void run_recorded_write(DatabaseService& service, DatabaseProvider& provider,
                        const std::string& connection_id, const std::string& sql) {
  const auto start = std::chrono::steady_clock::now();
  // A lambda, so the time is read when the run is recorded, after the write has returned or
  // thrown. The steady clock keeps the duration right when the system time is changed meanwhile.
  const auto elapsed = [&] { return whole_milliseconds(std::chrono::steady_clock::now() - start); };
  try {
    const std::uint64_t affected = provider.execute_write(sql, {});
    service.record_execution(connection_id, sql, elapsed(), affected, std::nullopt, false, std::nullopt);
  } catch (const AppError& error) {
    // A failed run is recorded with the error text and no affected count, the reverse of a
    // successful one.
    service.record_execution(connection_id, sql, elapsed(), std::nullopt, app_error_fmt(error), false,
                             std::nullopt);
    // The caller still needs the error: it decides there between commit and rollback.
    throw;
  }
}

// The foreign-key checks are a session setting: the three statements must share one session,
// and the checks must be back on afterwards even when the truncate fails. The provider's own
// transaction holds one session for its whole length, and the lock keeps other work off it.
void run_truncate_without_fk_checks(DatabaseService& service, const std::string& connection_id,
                                    const ProviderHandle& handle, const std::string& truncate) {
  ColumnRegistry& registry = service.registry();
  // The lease is a local of the whole function, so the same provider is held from the begin until
  // the column cache has been cleared.
  ProviderLease provider = lease_provider(
      handle, LeaseTerms{CallClass::UserWrite, nullptr, std::nullopt, false, StatementKind::Ddl});
  // Stands outside the try blocks on purpose: when the begin fails, the error leaves at once, with
  // no statement run and no transaction to end.
  run_with_tx_cache_check(*provider, registry, connection_id, [&] { provider->begin_transaction(); });
  // Holds the first error instead of throwing it, so that the later steps still run; errors that
  // follow do not replace it.
  std::optional<AppError> failure;
  try {
    run_recorded_write(service, *provider, connection_id, std::string(kForeignKeyChecksOff));
    // The inner try covers the truncate alone, so its failure still leads on to the statement that
    // turns the checks back on. When turning them off fails, the outer catch skips both the
    // truncate and the switch back on.
    try {
      run_recorded_write(service, *provider, connection_id, truncate);
    } catch (const AppError& error) {
      failure = error;
    }
    run_recorded_write(service, *provider, connection_id, std::string(kForeignKeyChecksOn));
  } catch (const AppError& error) {
    // If the truncate failed and turning the checks on fails as well, the truncate's error is the
    // one reported, since it came first.
    if (!failure) failure = error;
  }
  try {
    // A failure in any of the three statements rolls back. For example, when the truncate succeeds
    // but the checks cannot be turned on, failure is set by the outer catch and rollback is true.
    end_transaction_with_cache_check(*provider, registry, connection_id, /*rollback=*/failure.has_value());
  } catch (const AppError& error) {
    if (!failure) failure = error;
  }
  // Reached after success and after a recorded failure alike, so the connection's column metadata
  // is dropped before the error is thrown below.
  column_registry_forget_connection(registry, connection_id);
  if (failure) throw *failure;
}

}  // namespace

std::vector<TableListEntry> db_service_list_tables(DatabaseService& service, const std::string& connection_id,
                                                   const std::optional<std::string>& database,
                                                   bool include_system,
                                                   const std::optional<QueryId>& query_id,
                                                   std::optional<CancelToken> abandoned) {
  std::vector<TableListEntry> entries;
  std::string label = database ? "-- LIST TABLES FROM " + *database : "-- LIST TABLES";
  run_logged_call(service.pool(), connection_id,
                  LoggedCall{std::move(label), database, {}, {}, std::move(abandoned)},
                  [&](const ProviderHandle& handle, LoggedCall& log) {
                    // The token was moved into the log record above, so it has to be read from
                    // there and no longer from the parameter. The pointer is null when the caller
                    // gave no token.
                    const CancelToken* cancelled = log.abandoned ? &*log.abandoned : nullptr;
                    ProviderLease provider =
                        lease_provider(handle, core_read_terms(service.pool(), connection_id, cancelled));
                    entries = query_id ? provider->list_tables_tracked(*query_id, database, include_system)
                                       : provider->list_tables(database, include_system);
                  });
  return entries;
}

TableInfo table_get_info(DatabaseService& service, const std::string& connection_id, const std::string& table,
                         const std::optional<std::string>& schema) {
  TableInfo info;
  run_logged_call(service.pool(), connection_id, LoggedCall{"", schema, {}, {}},
                  [&](const ProviderHandle& handle, LoggedCall& log) {
                    ProviderLease provider =
                        lease_provider(handle, core_read_terms(service.pool(), connection_id));
                    // The label comes from the provider, so it can be set only once the lease is
                    // held. Setting it before the read gives a failed read its label too.
                    log.label = provider->structure_log_labels(schema.value_or(""), table).table_info;
                    info = provider->get_table_info(schema, table);
                  });
  return info;
}

std::optional<std::int64_t> db_service_estimated_row_count(DatabaseService& service,
                                                           const std::string& connection_id,
                                                           const std::string& table,
                                                           const std::optional<std::string>& schema,
                                                           const std::optional<std::string>& tab_id) {
  std::optional<std::int64_t> estimate;
  run_logged_call(service.pool(), connection_id,
                  LoggedCall{"-- ESTIMATED COUNT: " + table, schema, tab_id, {}},
                  [&](const ProviderHandle& handle, LoggedCall& log) {
                    // The lease is a temporary that ends with this statement. The estimate is also
                    // logged as the row count, and stays empty there when the engine has none.
                    estimate = lease_provider(handle, core_read_terms(service.pool(), connection_id))
                                   ->estimate_table_row_count(schema, table);
                    log.row_count = estimate;
                  });
  return estimate;
}

Json table_get_schema(DatabaseService& service, const std::string& connection_id, const std::string& database,
                      const std::string& table) {
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  // This lease ends with the statement, so none is held here while the execute path runs the SQL;
  // parsing takes a second short lease afterwards.
  const std::optional<std::string> sql =
      lease_provider(handle, {CallClass::CoreRead})->columns_query_sql(database, table);
  std::vector<ResultColumn> columns;
  // A provider without a columns statement is no error: nothing is executed, and the answer keeps
  // its usual shape with no columns in it.
  if (sql) {
    // A table's columns are all of its columns: the user's auto-limit is for result rows.
    ExecuteOptions options;
    options.auto_limit.mode = AutoLimitPolicy::Mode::Disabled;
    QueryResult result = service.execute_with_open_table_timing(connection_id, *sql, options);
    columns = lease_provider(handle, {CallClass::CoreRead})->parse_column_row(std::move(result));
  }
  Json out = Json::object();
  out["columns"] = write_result_columns_json(columns);
  out["indexes"] = Json::array();
  out["primaryKey"] = nullptr;
  out["foreignKeys"] = Json::array();
  return out;
}

void table_rename(DatabaseService& service, const std::string& connection_id, const std::string& database,
                  const std::string& old_name, const std::string& new_name) {
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  // CoreRead is enough for this lease because it only builds text; the change itself happens in
  // run_statement_batch.
  const std::string sql =
      lease_provider(handle, {CallClass::CoreRead})->build_rename_table_sql(database, old_name, new_name);
  run_statement_batch(service, connection_id, {sql});
}

void table_drop(DatabaseService& service, const std::string& connection_id, const std::string& database,
                const std::string& name, DropObjectType type, const std::optional<std::string>& signature) {
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  // A drop may need several statements; they run in the order the provider gives them.
  const std::vector<std::string> statements =
      lease_provider(handle, {CallClass::CoreRead})->drop_object(database, name, type, signature);
  run_statement_batch(service, connection_id, statements);
}

void table_truncate(DatabaseService& service, const std::string& connection_id, const std::string& database,
                    const std::string& table, const TruncateOptions& options) {
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  const std::vector<std::string> statements =
      lease_provider(handle, {CallClass::CoreRead})->truncate_table(database, table, options);
  // Only the exact form {checks off, truncate, checks on} takes the single-session route, which
  // receives the middle statement. The size is tested first, so front() and back() are never
  // called on an empty list. A list of one statement, or of five with the same two ends, runs as
  // an ordinary batch.
  if (statements.size() == 3 && statements.front() == kForeignKeyChecksOff &&
      statements.back() == kForeignKeyChecksOn) {
    return run_truncate_without_fk_checks(service, connection_id, handle, statements[1]);
  }
  run_statement_batch(service, connection_id, statements);
}

DropObjectType parse_drop_object_type(const std::optional<std::string>& text) {
  if (!text) return DropObjectType::Table;
  const std::string lower = ascii_lower(*text);
  for (const DropObjectType type :
       {DropObjectType::Table, DropObjectType::View, DropObjectType::MaterializedView,
        DropObjectType::Function, DropObjectType::Procedure, DropObjectType::Collection}) {
    // Only the given text is lowered, so the names must be lower case themselves to match. A kind
    // missing from the list above is refused, and so is text with spaces around it, as nothing is
    // trimmed.
    if (lower == drop_object_type_name(type)) return type;
  }
  throw AppError(AppErrorKind::VALID_001, "Unsupported drop object type '" + *text + "'");
}

}  // namespace quillmere
