/*
 * Lists, describes, creates, renames and drops databases through a connection's provider, and
 * gathers a summary of the current one. The listing, the info read and the changes go through
 * run_logged_call, whose callback leases the provider from the handle it is given. The summary
 * takes its statements from the provider, then sends them through the service's execute path. The
 * changes share one route: the read-only refusal first, then the provider call under a user-write
 * lease, then the dropping of the connection's cached columns.
 */
#include "services/database/databases/databases_service.h"

#include <functional>
#include <nlohmann/json.hpp>

#include "domain/database/database_provider.h"
#include "domain/database/metadata_queries.h"
#include "domain/database/typed_param.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "services/database/logged_call.h"
#include "services/database/transaction_cache_check.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

// The first cell of the first row of the statement's result; nothing when it fails or is empty.
std::optional<Json> run_overview_query(DatabaseService& service, const std::string& connection_id,
                                       const std::string& sql) {
  try {
    // Goes past execute_query, so an editor session's open transaction does not refuse these reads
    // with TX_001.
    const QueryResult result = service.execute_with_open_table_timing(connection_id, sql, ExecuteOptions{});
    // The row test comes first, so cell_count(0) is asked only when row 0 exists.
    if (result.rows.empty() || result.rows.cell_count(0) == 0) return std::nullopt;
    return result.rows.cell_json(0, 0);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// A statement the provider does not offer ends as JSON null just like a failed one, so its key
// still appears in the overview.
Json overview_value(DatabaseService& service, const std::string& connection_id,
                    const std::optional<std::string>& sql) {
  if (!sql) return nullptr;
  return run_overview_query(service, connection_id, *sql).value_or(Json(nullptr));
}

// One database change under the provider lock, with the column metadata upkeep it needs.
void run_database_change(DatabaseService& service, const std::string& connection_id, std::string label,
                         const std::function<void(DatabaseProvider&)>& change) {
  // Creating, renaming and dropping databases are writes like any DDL statement.
  service.refuse_read_only(connection_id, StatementClassification{false, StatementKind::Ddl});
  // Reached only if the refusal did not throw, so a refused change never gets as far as this
  // logged call.
  run_logged_call(
      service.pool(), connection_id, LoggedCall{std::move(label), std::nullopt, std::nullopt, std::nullopt},
      [&](const ProviderHandle& handle, LoggedCall&) {
        // Declared outside the try, so the lease is still held when the cached columns are
        // forgotten on either way out.
        ProviderLease provider = lease_provider(handle, {CallClass::UserWrite});
        try {
          run_with_tx_cache_check(*provider, service.registry(), connection_id, [&] { change(*provider); });
        } catch (...) {
          // An error does not prove that the server changed nothing, so the cache goes here too,
          // for exceptions of every type.
          column_registry_forget_connection(service.registry(), connection_id);
          throw;
        }
        column_registry_forget_connection(service.registry(), connection_id);
      },
      /*probe_failure=*/false);
}

}  // namespace

std::vector<std::string> databases_list_body(DatabaseService& service, const std::string& connection_id,
                                             std::optional<CancelToken> abandoned) {
  std::vector<std::string> names;
  run_logged_call(service.pool(), connection_id,
                  LoggedCall{"-- LIST DATABASES", {}, {}, {}, std::move(abandoned)},
                  [&](const ProviderHandle& handle, LoggedCall& log) {
                    // Points into the log's own token, because the parameter was moved from when
                    // the LoggedCall was built.
                    const CancelToken* cancelled = log.abandoned ? &*log.abandoned : nullptr;
                    // The lease is a temporary: it lasts until the names are assigned and ends
                    // before the callback returns.
                    names = lease_provider(handle, core_read_terms(service.pool(), connection_id, cancelled))
                                ->list_databases();
                  });
  return names;
}

DatabaseInfo database_get_info(DatabaseService& service, const std::string& connection_id,
                               const std::string& database) {
  DatabaseInfo info;
  run_logged_call(service.pool(), connection_id,
                  LoggedCall{"-- DATABASE INFO: " + database, database, {}, {}},
                  [&](const ProviderHandle& handle, LoggedCall&) {
                    // Unlike the listing, this read passes no cancel token to its lease terms.
                    info = lease_provider(handle, core_read_terms(service.pool(), connection_id))
                               ->get_database_info(database);
                  });
  return info;
}

Json database_overview(DatabaseService& service, const std::string& connection_id) {
  // This lease ends with the statement, so it is no longer held when the queries below take their
  // own.
  const MetadataQueries queries =
      lease_connection(service.pool(), connection_id, {CallClass::CoreRead})->metadata_queries();
  // One after another, in this order; each takes the provider lock again inside the execute path.
  Json out = Json::object();
  out["database_size"] = overview_value(service, connection_id, queries.database_size);
  out["table_count"] = overview_value(service, connection_id, queries.table_count);
  out["version"] = overview_value(service, connection_id, queries.server_version);
  out["database_name"] = overview_value(service, connection_id, queries.current_database);
  std::optional<Json> encoding;
  // Not overview_value, whose null would hide from the fallback below that there was no value.
  if (queries.encoding) encoding = run_overview_query(service, connection_id, *queries.encoding);
  out["encoding"] = encoding.value_or(Json("UTF-8"));
  return out;
}

void database_create(DatabaseService& service, const std::string& connection_id, const std::string& name,
                     const std::optional<std::map<std::string, std::string>>& options) {
  // The label is only the text for the log, "CREATE DATABASE sales" for the name sales; the
  // provider gets the name and options as separate arguments.
  run_database_change(service, connection_id, "CREATE DATABASE " + name,
                      [&](DatabaseProvider& provider) { provider.create_database(name, options); });
}

void database_rename(DatabaseService& service, const std::string& connection_id, const std::string& old_name,
                     const std::string& new_name) {
  run_database_change(service, connection_id, "ALTER DATABASE " + old_name + " RENAME TO " + new_name,
                      [&](DatabaseProvider& provider) { provider.rename_database(old_name, new_name); });
}

void database_drop(DatabaseService& service, const std::string& connection_id, const std::string& name) {
  run_database_change(service, connection_id, "DROP DATABASE " + name,
                      [&](DatabaseProvider& provider) { provider.drop_database(name); });
}

}  // namespace quillmere
