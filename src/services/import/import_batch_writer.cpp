#include "services/import/import_batch_writer.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "domain/database/database_provider.h"
#include "domain/database/provider_handle.h"
#include "domain/database/statement_builders.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/pool_provider.h"
#include "services/database/database_service.h"
#include "services/database/execute/post_cancel_check.h"
#include "services/database/transaction_cache_check.h"
#include "services/import/import_service.h"
#include "services/import/import_value_forms.h"
#include "support/error/app_error_format.h"

namespace quillmere {
namespace {

std::size_t distinct_column_count(const std::vector<Json>& rows) {
  std::unordered_set<std::string_view> names;
  for (const Json& row : rows) {
    for (const auto& [name, value] : row.items()) names.insert(name);
  }
  return std::max<std::size_t>(1, names.size());
}

AppError cancelled() { return AppError::from_kind(AppErrorKind::QUERY_002); }

AppError unresolved_columns_error(const ImportConfig& config, const AppError& error) {
  return AppError(AppErrorKind::IMPORT_004,
                  "Could not resolve columns for table '" + config.table_name + "': " + app_error_fmt(error));
}

// MariaDB lists a JSON column as longtext; its column descriptor, which the writes bind by and
// which the registry caches, knows it by its json_valid check. Such a column holds JSON documents,
// so the import takes it as a JSON column (a JSON string goes in as its document).
void mark_json_columns(ImportService& service, const ImportConfig& config, ResolvedColumns& columns) {
  ColumnRegistry& registry = service.database().registry();
  column_registry_register_source(registry, service.database().pool_ptr(), config.connection_id);
  const std::string database = config.database.value_or("");
  for (auto& [name, column] : columns) {
    const auto descriptor = column_registry_fetch(registry, config.connection_id, database, config.table_name,
                                                  name, false, nullptr);
    if (descriptor && descriptor->column.kind == ParamKind::Json) column.data_type = "json";
  }
}

// Writes one chunk; answers its rows on success, throws its failure.
void write_chunk(ImportService& service, const ImportConfig& config, const std::vector<Json>& rows,
                 const ResolvedColumns& columns) {
  const std::string& connection_id = config.connection_id;
  const std::string database = config.database.value_or("");
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  InsertStatement insert;
  {
    ProviderLock provider = handle->lock();
    const SqlDialect dialect = provider->sql_dialect();
    const ImportValueForms forms = import_value_forms(dialect, columns);
    insert = build_insert_sql(sql_style_of(dialect), database, config.table_name, rows,
                              import_statement_types(columns, forms));
    bind_import_bytes(insert, forms);
  }
  ImportQueryGuard guard(service, connection_id, insert.sql);
  if (service.cancel_requested()) throw cancelled();

  ColumnRegistry& registry = service.database().registry();
  column_registry_register_source(registry, service.database().pool_ptr(), connection_id);
  std::unordered_map<std::string_view, std::shared_ptr<const ColumnDescriptor>> by_column;
  ParamDescriptors descriptors;
  descriptors.reserve(insert.param_columns.size());
  for (const std::string& column : insert.param_columns) {
    auto [it, fresh] = by_column.try_emplace(column);
    if (fresh)
      it->second =
          column_registry_fetch(registry, connection_id, database, config.table_name, column, false, nullptr);
    descriptors.push_back(it->second);
  }
  try {
    ProviderLock provider = handle->lock();
    // Cancelled while it waited for the connection: it never starts.
    if (guard.cancel_token().fired()) throw cancelled();
    run_with_tx_cache_check(*provider, registry, connection_id, [&] {
      (*provider).execute_write_tracked_with_param_types(guard.query_id(), insert.sql,
                                                         std::move(insert.params), descriptors);
    });
  } catch (...) {
    if (!guard.cancel_token().fired()) throw;
    spawn_post_cancel_check(service.database_ptr(), connection_id, insert.sql, guard.done_token());
    throw cancelled();
  }
}

}  // namespace

SqlDialect provider_dialect(ImportService& service, const std::string& connection_id) {
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  return handle->lock()->sql_dialect();
}

std::size_t bind_parameter_limit(SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::Sqlite:
      return 29489;
    case SqlDialect::SqlServer:
      return 1890;
    default:
      return 58981;
  }
}

std::vector<std::size_t> plan_insert_chunks(SqlDialect dialect, std::size_t row_count,
                                            std::size_t distinct_columns) {
  if (row_count == 0) return {};
  if (dialect == SqlDialect::None) return {row_count};
  const std::size_t limit = bind_parameter_limit(dialect);
  const std::size_t columns = std::max<std::size_t>(1, distinct_columns);
  if (columns > limit) {
    throw AppError(AppErrorKind::IMPORT_005, "A row has " + std::to_string(columns) +
                                                 " columns, more than the " + std::to_string(limit) +
                                                 " bind parameters this engine allows per statement");
  }
  const std::size_t per_chunk = std::max<std::size_t>(1, limit / columns);
  std::vector<std::size_t> chunks;
  for (std::size_t done = 0; done < row_count; done += per_chunk)
    chunks.push_back(std::min(per_chunk, row_count - done));
  return chunks;
}

ResolvedColumns resolve_target_columns(ImportService& service, const ImportConfig& config) {
  SqlDialect dialect = SqlDialect::None;
  std::vector<ColumnInfo> listed;
  try {
    const ProviderHandle handle = pool_get_provider(service.pool(), config.connection_id);
    ProviderLock provider = handle->lock();
    dialect = provider->sql_dialect();
    // The PostgreSQL family reads the argument as a schema; its table names carry their schema and
    // the database is the one connected to, so naming the database there would find nothing. An
    // import that names no database looks in the connection's own.
    const bool named = config.database && !config.database->empty();
    const std::optional<std::string> schema =
        dialect == SqlDialect::Postgres || !named ? std::nullopt : config.database;
    listed = provider->get_table_columns(schema, config.table_name);
  } catch (const AppError& error) {
    throw unresolved_columns_error(config, error);
  }
  if (dialect != SqlDialect::None && listed.empty()) {
    throw AppError(AppErrorKind::IMPORT_004,
                   "Table '" + config.table_name + "' has no resolvable columns (does it exist?)");
  }
  ResolvedColumns columns;
  for (ColumnInfo& column : listed) {
    std::string name = column.name;
    columns.emplace(std::move(name), std::move(column));
  }
  if (dialect == SqlDialect::MySql) {
    try {
      mark_json_columns(service, config, columns);
    } catch (const AppError& error) {
      throw unresolved_columns_error(config, error);
    }
  }
  return columns;
}

BatchOutcome insert_batch(ImportService& service, const ImportConfig& config, const std::vector<Json>& rows,
                          const ResolvedColumns& columns) {
  BatchOutcome outcome;
  try {
    const std::vector<std::size_t> chunks = plan_insert_chunks(
        provider_dialect(service, config.connection_id), rows.size(), distinct_column_count(rows));
    std::size_t first = 0;
    for (const std::size_t count : chunks) {
      if (service.cancel_requested()) throw cancelled();
      // A batch that fits one statement is written as it is; the others are cut into copies.
      if (chunks.size() == 1) {
        write_chunk(service, config, rows, columns);
      } else {
        write_chunk(service, config, std::vector<Json>(rows.begin() + first, rows.begin() + first + count),
                    columns);
      }
      outcome.inserted += count;
      first += count;
    }
  } catch (const AppError& error) {
    outcome.error = error;
  }
  return outcome;
}

}  // namespace quillmere
