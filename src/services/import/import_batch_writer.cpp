#include "services/import/import_batch_writer.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "domain/database/database_provider.h"
#include "domain/database/provider_handle.h"
#include "domain/database/statement_builders.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "services/database/execute/post_cancel_check.h"
#include "services/database/transaction_cache_check.h"
#include "services/import/import_service.h"
#include "services/import/import_transaction.h"
#include "services/import/import_value_forms.h"
#include "support/error/app_error_format.h"

namespace quillmere {
namespace {

AppError cancelled() { return AppError::from_kind(AppErrorKind::QUERY_002); }

AppError unresolved_columns_error(const ImportConfig& config, const AppError& error) {
  return AppError(AppErrorKind::IMPORT_004,
                  "Could not resolve columns for table '" + config.table_name + "': " + app_error_fmt(error));
}

// The database the column registry knows the target table by: on the PostgreSQL family always the
// connected one (an import's database is a schema there, and its table names carry their schema),
// on MySQL and MariaDB the connection's own when the import names none.
std::string registry_database(DatabaseProvider& provider, SqlDialect dialect, const ImportConfig& config) {
  const bool named = config.database && !config.database->empty();
  if (dialect == SqlDialect::Postgres || (dialect == SqlDialect::MySql && !named)) {
    return provider.current_database();
  }
  return config.database.value_or("");
}

// MariaDB lists a JSON column as longtext; its column descriptor, which the writes bind by and
// which the registry caches, knows it by its json_valid check. Such a column holds JSON documents,
// so the import takes it as a JSON column (a JSON string goes in as its document).
void mark_json_columns(ImportService& service, const ImportConfig& config, const std::string& database,
                       ResolvedColumns& columns) {
  ColumnRegistry& registry = service.database().registry();
  column_registry_register_source(registry, service.database().pool_ptr(), config.connection_id);
  for (auto& [name, column] : columns) {
    const auto descriptor = column_registry_fetch(registry, config.connection_id, database, config.table_name,
                                                  name, false, nullptr);
    if (descriptor && descriptor->column.kind == ParamKind::Json) column.data_type = "json";
  }
}

// A PostgreSQL date or time column takes the file's text as the server reads it, in every form it
// reads and with its rounding of a long fraction, rather than in the narrower forms a typed value
// is bound in.
bool takes_server_text(const ColumnDescriptor& descriptor) {
  const ColumnValueKind kind = descriptor.column.kind;
  return descriptor.pg_type &&
         (kind == ParamKind::Date || kind == ParamKind::Time || kind == ParamKind::Datetime);
}

// The descriptor of each named column (null for a column the table does not list).
ParamDescriptors column_descriptors(const ImportTarget& target, const std::vector<std::string>& names) {
  ParamDescriptors descriptors;
  descriptors.reserve(names.size());
  for (const std::string& column : names) {
    const auto it = target.descriptors.find(column);
    descriptors.push_back(it == target.descriptors.end() ? nullptr : it->second);
  }
  return descriptors;
}

// Whether the import's transaction is still open on the connection's provider, held by its session.
bool still_open(ImportService& service, const ImportConfig& config, const ImportTarget& target) {
  try {
    if (service.pool().lease_holder(config.connection_id) != target.transaction_session) return false;
    const ProviderHandle handle = pool_get_provider(service.pool(), config.connection_id);
    return lease_provider(handle, {CallClass::UserStatement})->is_in_transaction();
  } catch (const AppError&) {
    return false;
  }
}

using ImportWrite = std::function<void(DatabaseProvider&, const std::optional<QueryId>&)>;

// Runs `write` on the provider as the import's current statement `sql`: a cancel before it
// starts, or one that stops it, throws QUERY_002; its own failure is thrown as it is.
void guarded_write(ImportService& service, const ImportConfig& config, const ImportTarget& target,
                   const ProviderHandle& handle, const std::string& sql, const ImportWrite& write) {
  if (!target.transaction_session.empty()) {
    if (service.cancel_requested()) throw cancelled();
    ProviderLease provider = lease_provider(handle, {CallClass::UserWrite});
    if (service.cancel_requested()) throw cancelled();
    const bool held = service.pool().lease_holder(config.connection_id) == target.transaction_session;
    run_with_tx_cache_check(*provider, service.database().registry(), config.connection_id, [&] {
      write_in_savepoint(*provider, held, [&] { write(*provider, std::nullopt); });
    });
    return;
  }
  ImportQueryGuard guard(service, config.connection_id, sql);
  if (service.cancel_requested()) throw cancelled();
  try {
    // Cancelled while it waits for the connection: it never starts.
    const CancelToken token = guard.cancel_token();
    ProviderLease provider = lease_provider(handle, {CallClass::UserWrite, &token});
    run_with_tx_cache_check(*provider, service.database().registry(), config.connection_id,
                            [&] { write(*provider, guard.query_id()); });
  } catch (...) {
    if (!guard.cancel_token().fired()) throw;
    spawn_post_cancel_check(service.database_ptr(), config.connection_id, sql, guard.done_token());
    throw cancelled();
  }
}

// Each parameter's place among the statement's distinct columns, which `distinct` receives in
// first-seen order. The parameters come row after row in the columns' order (a NULL has none), so
// a parameter's column is nearly always found right after the one before it.
std::vector<std::size_t> param_slots(const std::vector<std::string>& param_columns,
                                     std::vector<std::string>& distinct) {
  std::vector<std::size_t> slots;
  slots.reserve(param_columns.size());
  std::size_t last = 0;
  for (const std::string& column : param_columns) {
    std::size_t slot = distinct.size();
    for (std::size_t k = 0; k < distinct.size(); ++k) {
      const std::size_t at = (last + 1 + k) % distinct.size();
      if (distinct[at] == column) {
        slot = at;
        break;
      }
    }
    if (slot == distinct.size()) distinct.push_back(column);
    slots.push_back(last = slot);
  }
  return slots;
}

// Binds the Base64 texts of the binary columns as their bytes, each column's form looked up once.
void bind_binary_columns(InsertStatement& insert, const ImportValueForms& forms) {
  std::vector<std::string> distinct;
  const std::vector<std::size_t> slots = param_slots(insert.param_columns, distinct);
  std::vector<bool> binary(distinct.size());
  for (std::size_t k = 0; k < distinct.size(); ++k)
    binary[k] = import_value_form(forms, distinct[k]) == ImportValueForm::Bytes;
  for (std::size_t i = 0; i < insert.params.size(); ++i) {
    if (binary[slots[i]]) bind_import_bytes(insert.params[i], insert.param_columns[i], forms);
  }
}

// One INSERT of rows [first, first + count) made ready to write: converted, bound, and each parameter's
// descriptor found (once per column). Throws the conversion's errors.
PreparedInsert prepare_insert(const ImportConfig& config, const ImportTarget& target,
                              const PositionalRows& rows, std::size_t first, std::size_t count,
                              const ResolvedColumns& columns, const ImportValueForms& forms) {
  PreparedInsert prepared;
  prepared.rows = count;
  InsertStatement& insert = prepared.insert;
  insert = build_insert_sql(sql_style_of(target.dialect), config.database.value_or(""), config.table_name,
                            rows, first, count, import_statement_types(columns, forms));
  bind_binary_columns(insert, forms);
  write_import_composites(insert, columns, forms);
  std::vector<std::string> distinct;
  const std::vector<std::size_t> slots = param_slots(insert.param_columns, distinct);
  const ParamDescriptors by_column = column_descriptors(target, distinct);
  prepared.descriptors.reserve(slots.size());
  for (const std::size_t slot : slots) prepared.descriptors.push_back(by_column[slot]);
  return prepared;
}

// The rows converted, bound and encoded for the bulk path; throws the conversion's errors.
EncodedBulkRows encode_bulk(const ImportConfig& config, const ImportTarget& target,
                            const PositionalRows& rows, const ResolvedColumns& columns) {
  const ImportValueForms forms = import_value_forms(target.dialect, columns);
  BulkRows bulk = build_bulk_rows(sql_style_of(target.dialect), config.database.value_or(""),
                                  config.table_name, rows, import_statement_types(columns, forms));
  // Only the binary columns' texts are decoded: the form is looked up once per column.
  const std::size_t width = bulk.columns.size();
  std::vector<bool> binary(width);
  for (std::size_t c = 0; c < width; ++c)
    binary[c] = import_value_form(forms, bulk.columns[c]) == ImportValueForm::Bytes;
  for (std::size_t i = 0; i < bulk.cells.size(); ++i) {
    if (binary[i % width]) bind_import_bytes(bulk.cells[i], bulk.columns[i % width], forms);
  }
  bulk.descriptors = column_descriptors(target, bulk.columns);
  return target.encoder->encode(bulk);
}

}  // namespace

SqlDialect provider_dialect(ImportService& service, const std::string& connection_id) {
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  return lease_provider(handle, {CallClass::CoreRead})->sql_dialect();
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
  std::string database;
  try {
    const ProviderHandle handle = pool_get_provider(service.pool(), config.connection_id);
    ProviderLease provider = lease_provider(handle, core_read_terms(service.pool(), config.connection_id));
    dialect = provider->sql_dialect();
    // The PostgreSQL family reads the argument as a schema; its table names carry their schema and
    // the database is the one connected to, so naming the database there would find nothing. An
    // import that names no database looks in the connection's own.
    const bool named = config.database && !config.database->empty();
    const std::optional<std::string> schema =
        dialect == SqlDialect::Postgres || !named ? std::nullopt : config.database;
    listed = provider->get_table_columns(schema, config.table_name);
    if (dialect == SqlDialect::MySql) database = registry_database(*provider, dialect, config);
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
      mark_json_columns(service, config, database, columns);
    } catch (const AppError& error) {
      throw unresolved_columns_error(config, error);
    }
  }
  return columns;
}

ImportTarget import_target(ImportService& service, const ImportConfig& config) {
  const ProviderHandle handle = pool_get_provider(service.pool(), config.connection_id);
  ProviderLease provider = lease_provider(handle, {CallClass::CoreRead});
  const SqlDialect dialect = provider->sql_dialect();
  return ImportTarget{dialect, provider->bulk_rows_encoder(), registry_database(*provider, dialect, config)};
}

void resolve_target_descriptors(ImportService& service, const ImportConfig& config,
                                const ResolvedColumns& columns, ImportTarget& target) {
  ColumnRegistry& registry = service.database().registry();
  column_registry_register_source(registry, service.database().pool_ptr(), config.connection_id);
  for (const auto& [name, column] : columns) {
    std::shared_ptr<const ColumnDescriptor> descriptor = column_registry_fetch(
        registry, config.connection_id, target.registry_database, config.table_name, name, false, nullptr);
    if (descriptor && takes_server_text(*descriptor)) descriptor = nullptr;
    target.descriptors.emplace(name, std::move(descriptor));
  }
}

PreparedBatch prepare_batch(const ImportConfig& config, const ImportTarget& target,
                            const PositionalRows& rows, const ResolvedColumns& columns) {
  PreparedBatch prepared;
  if (rows.size() == 0) return prepared;
  try {
    if (target.encoder) {
      prepared.encoded = encode_bulk(config, target, rows, columns);
      return prepared;
    }
    const ImportValueForms forms = import_value_forms(target.dialect, columns);
    const std::vector<std::size_t> chunks =
        plan_insert_chunks(target.dialect, rows.size(), rows.columns.size());
    std::size_t first = 0;
    for (const std::size_t count : chunks) {
      prepared.inserts.push_back(prepare_insert(config, target, rows, first, count, columns, forms));
      first += count;
    }
  } catch (const AppError& error) {
    // The statements before the one that could not be made are still written.
    prepared.error = error;
  }
  return prepared;
}

BatchOutcome write_batch(ImportService& service, const ImportConfig& config, const ImportTarget& target,
                         PreparedBatch& prepared) {
  BatchOutcome outcome;
  try {
    const ProviderHandle handle = pool_get_provider(service.pool(), config.connection_id);
    if (prepared.encoded) {
      guarded_write(service, config, target, handle, prepared.encoded->statement,
                    [&](DatabaseProvider& provider, const std::optional<QueryId>& id) {
                      outcome.inserted = provider.copy_rows_tracked(id, *prepared.encoded);
                    });
      return outcome;
    }
    for (PreparedInsert& statement : prepared.inserts) {
      if (service.cancel_requested()) throw cancelled();
      InsertStatement& insert = statement.insert;
      guarded_write(service, config, target, handle, insert.sql,
                    [&](DatabaseProvider& provider, const std::optional<QueryId>& id) {
                      provider.execute_write_tracked_with_param_types(
                          id, insert.sql, std::move(insert.params), statement.descriptors);
                    });
      outcome.inserted += statement.rows;
    }
    if (prepared.error) throw *prepared.error;
  } catch (const AppError& error) {
    // A connection that cannot be had any more took the import's transaction along.
    outcome.transaction_lost = !target.transaction_session.empty() && !error.is(AppErrorKind::QUERY_002) &&
                               !still_open(service, config, target);
    outcome.error = error;
  } catch (const ImportTransactionLost& lost) {
    outcome.error = lost.error;
    outcome.transaction_lost = true;
  }
  return outcome;
}

BatchOutcome insert_batch(ImportService& service, const ImportConfig& config, const ImportTarget& target,
                          const PositionalRows& rows, const ResolvedColumns& columns) {
  PreparedBatch prepared = prepare_batch(config, target, rows, columns);
  return write_batch(service, config, target, prepared);
}

}  // namespace quillmere
