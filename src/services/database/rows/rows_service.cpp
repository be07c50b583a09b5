#include "services/database/rows/rows_service.h"

#include <nlohmann/json.hpp>

#include "domain/database/database_kind.h"
#include "domain/database/database_provider.h"
#include "domain/database/update_cell_statement.h"
#include "providers/database/mongodb/provider/mongo_row_commands.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/connection_database_type.h"
#include "services/database/database_service.h"
#include "services/database/rows/table_column_check.h"
#include "support/error/app_error.h"
#include "support/json/json_exact_number.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {

namespace {

QueryResult run_row_statement(DatabaseService& service, const std::string& connection_id,
                              RowStatement statement, std::optional<QueryTableContext> context,
                              std::optional<std::string> tab_id = {}, ExecuteControl control = {}) {
  ExecuteOptions options;
  options.params = std::move(statement.params);
  options.table_context = std::move(context);
  options.tab_id = std::move(tab_id);
  return service.execute_with_open_table_timing(connection_id, statement.sql, options, control);
}

std::uint64_t run_row_change(DatabaseService& service, const std::string& connection_id,
                             RowStatement statement, const std::string& database, const std::string& table) {
  return run_row_statement(service, connection_id, std::move(statement), QueryTableContext{database, table})
      .total_rows;
}

SqlStyle style_of(ConnectionService& connections, const std::string& connection_id) {
  return sql_style_for_kind(connection_database_type(connections, connection_id));
}

// A MongoDB connection runs shell commands, which its provider's own builders write.
bool is_mongodb(ConnectionService& connections, const std::string& connection_id) {
  return connection_database_type(connections, connection_id) == DatabaseType::Mongodb;
}

// The grid's sort keys as MongoDB takes them: each field, and whether it sorts descending.
std::vector<std::pair<std::string, bool>> mongo_sort_keys(const std::vector<SortCondition>& sorts) {
  std::vector<std::pair<std::string, bool>> keys;
  for (const SortCondition& sort : sorts) {
    std::string direction = sort.direction;
    for (char& c : direction) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (!direction.empty() && direction != "ASC" && direction != "DESC") {
      throw AppError::from_kind(AppErrorKind::VALID_002);
    }
    keys.emplace_back(sort.column, direction == "DESC");
  }
  return keys;
}

// The table's one primary-key column, as the column metadata of the connection's current
// database knows it.
std::string single_key_column(DatabaseService& service, const std::string& connection_id,
                              const std::string& database, const std::string& table) {
  column_registry_register_source(service.registry(), service.pool_ptr(), connection_id);
  const ColumnMetadataResult loaded = column_registry_get_or_load(
      service.registry(), connection_id, TableContext{database, table, nullptr}, false);
  const std::shared_ptr<const PrimaryKeySet>& key = loaded.metadata.primary_key;
  if (!key || key->size() != 1) {
    throw AppError(
        AppErrorKind::VALID_001,
        "Table '" + table + "' has no single-column primary key, so a single cell cannot be updated");
  }
  return *key->begin();
}

// The names of an object's entries; nothing for anything else (the builders refuse it).
std::vector<std::string> entry_names(const Json& map) {
  std::vector<std::string> names;
  if (map.is_object()) {
    for (const auto& entry : map.items()) names.push_back(entry.key());
  }
  return names;
}

std::vector<std::string> entry_names(const Json& first, const Json& second) {
  std::vector<std::string> names = entry_names(first);
  for (std::string& name : entry_names(second)) names.push_back(std::move(name));
  return names;
}

// A page of a table on an engine without SQL: the provider's own read of the table, paged the
// way the provider pages its reads. Its statements run in the connection's current database.
QueryResult list_native_rows(DatabaseService& service, const ProviderHandle& handle,
                             const std::string& connection_id, const ListRowsQuery& query,
                             const RowPageWindow& window, const std::optional<std::string>& tab_id,
                             ExecuteControl control) {
  std::string statement;
  {
    ProviderLease provider = lease_provider(handle, core_read_terms(service.pool(), connection_id));
    const std::string current = provider->current_database();
    if (!query.database.empty() && query.database != current) {
      throw AppError(AppErrorKind::VALID_001, "Table '" + query.table + "' is in database '" +
                                                  query.database + "', but the connection works in '" +
                                                  current + "'; switch the connection to '" + query.database +
                                                  "' first");
    }
    const bool mongodb = provider->traits().engine == ProviderEngine::MongoDb;
    if (!query.sorts.empty() && !mongodb) {
      throw AppError(AppErrorKind::VALID_001, std::string(provider->display_name()) +
                                                  " tables cannot be sorted in the grid; remove the sort, "
                                                  "or sort in a query of your own");
    }
    statement =
        provider->build_table_select(query.database, query.table, query.filters, std::nullopt, std::nullopt);
    if (mongodb) statement = mongo_sorted_find(std::move(statement), mongo_sort_keys(query.sorts));
  }
  ExecuteOptions options;
  options.auto_limit =
      AutoLimitPolicy{AutoLimitPolicy::Mode::Explicit, static_cast<std::uint64_t>(window.size)};
  options.offset = static_cast<std::uint64_t>(window.offset);
  options.table_context = QueryTableContext{query.database, query.table};
  options.tab_id = tab_id;
  return service.execute_with_open_table_timing(connection_id, statement, options, control);
}

// The integer columns among those the query's filters compare, from the table's column metadata
// (none where the engine has none).
std::vector<std::string> integer_filter_columns(DatabaseService& service, const std::string& connection_id,
                                                const ListRowsQuery& query) {
  if (query.filters.empty()) return {};
  column_registry_register_source(service.registry(), service.pool_ptr(), connection_id);
  const ColumnMetadataResult loaded = column_registry_get_or_load(
      service.registry(), connection_id, TableContext{query.database, query.table, nullptr}, false);
  std::vector<std::string> columns;
  if (!loaded.metadata.descriptors) return columns;
  for (const FilterCondition& filter : query.filters) {
    const auto it = loaded.metadata.descriptors->find(filter.column);
    if (it != loaded.metadata.descriptors->end() && is_integer_type_name(it->second->column.type))
      columns.push_back(filter.column);
  }
  return columns;
}

// A row command belongs to no editor session: like a statement from outside any session, it is
// refused (TX_001) while a session holds the connection with an open transaction, before it
// reads anything, rather than reading that transaction's uncommitted rows and metadata or
// writing inside it.
void refuse_joining_a_session(DatabaseService& service, const std::string& connection_id) {
  service.refuse_session_transaction(connection_id);
}

}  // namespace

std::uint64_t rows_insert(DatabaseService& service, ConnectionService& connections,
                          const std::string& connection_id, const std::string& database,
                          const std::string& table, const Json& data) {
  refuse_joining_a_session(service, connection_id);
  if (is_mongodb(connections, connection_id)) {
    return run_row_change(
        service, connection_id,
        RowStatement{mongo_insert_row_command(table, json_exact_numbers_as_doubles(data)), {}}, database,
        table);
  }
  const SqlStyle style = style_of(connections, connection_id);
  refuse_unknown_columns(service, connection_id, database, table, entry_names(data));
  return run_row_change(service, connection_id, build_insert_row_sql(style, database, table, data), database,
                        table);
}

std::uint64_t rows_update(DatabaseService& service, ConnectionService& connections,
                          const std::string& connection_id, const std::string& database,
                          const std::string& table, const Json& primary_key, const Json& data) {
  refuse_joining_a_session(service, connection_id);
  if (is_mongodb(connections, connection_id)) {
    // A document's numbers are doubles past 64 bits, as the shell reads them.
    return run_row_change(
        service, connection_id,
        RowStatement{mongo_update_rows_command(table, json_exact_numbers_as_doubles(primary_key),
                                               json_exact_numbers_as_doubles(data)),
                     {}},
        database, table);
  }
  const SqlStyle style = style_of(connections, connection_id);
  refuse_unknown_columns(service, connection_id, database, table, entry_names(data, primary_key));
  return run_row_change(service, connection_id,
                        build_update_rows_sql(style, database, table, primary_key, data), database, table);
}

std::uint64_t rows_delete(DatabaseService& service, ConnectionService& connections,
                          const std::string& connection_id, const std::string& database,
                          const std::string& table, const Json& primary_key) {
  refuse_joining_a_session(service, connection_id);
  if (is_mongodb(connections, connection_id)) {
    return run_row_change(
        service, connection_id,
        RowStatement{mongo_delete_rows_command(table, json_exact_numbers_as_doubles(primary_key)), {}},
        database, table);
  }
  const SqlStyle style = style_of(connections, connection_id);
  refuse_unknown_columns(service, connection_id, database, table, entry_names(primary_key));
  return run_row_change(service, connection_id, build_delete_rows_sql(style, database, table, primary_key),
                        database, table);
}

std::uint64_t rows_update_cell(DatabaseService& service, const std::string& connection_id,
                               const std::string& table, const Json& row_id, const std::string& column,
                               const Json& new_value) {
  refuse_joining_a_session(service, connection_id);
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  std::optional<std::string> database;
  {
    ProviderLease provider = lease_provider(handle, core_read_terms(service.pool(), connection_id));
    // Only the SQL engines address a row by a key column; the others find it their own way.
    if (provider->is_sql()) database = provider->current_database();
  }
  std::vector<std::string> key;
  if (database) {
    refuse_unknown_columns(service, connection_id, *database, table, {column});
    key.push_back(single_key_column(service, connection_id, *database, table));
  }
  // Only a SQL engine's statement binds a number past 64 bits as its digits.
  UpdateCellStatement built =
      lease_provider(handle, {CallClass::CoreRead})
          ->build_update_cell_sql(table, key, database ? row_id : json_exact_numbers_as_doubles(row_id),
                                  column, database ? new_value : json_exact_numbers_as_doubles(new_value));
  // On the SQL engines the new value is bound in its column's type, like the values of an
  // insert or update: the cell the grid shows (a bytea as Base64, a date as 'infinity') must
  // save back as the same value. Its parameter is named after that column for the lookup.
  std::optional<QueryTableContext> context;
  if (database) {
    context = QueryTableContext{*database, table};
    built.params.front().name = column;
  }
  return run_row_statement(service, connection_id,
                           RowStatement{std::move(built.sql), std::move(built.params)}, std::move(context))
      .total_rows;
}

QueryResult rows_list(DatabaseService& service, const std::string& connection_id, const ListRowsQuery& query,
                      const std::optional<std::string>& tab_id) {
  refuse_joining_a_session(service, connection_id);
  // The connected entry's kind: a page needs no read of the application database.
  const std::optional<StoredConnectionEntry> entry = service.pool().stored_entry(connection_id);
  if (!entry) throw AppError::from_kind(AppErrorKind::CONN_002);
  const DatabaseType kind = entry->database_type;
  const RowPageWindow window = row_page_window(query);
  std::vector<std::string> columns;
  for (const FilterCondition& filter : query.filters) columns.push_back(filter.column);
  for (const SortCondition& sort : query.sorts) columns.push_back(sort.column);
  refuse_unknown_columns(service, connection_id, query.database, query.table, columns);
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  ExecuteControl control;
  control.core_read = true;
  if (!lease_provider(handle, core_read_terms(service.pool(), connection_id))->is_sql())
    return list_native_rows(service, handle, connection_id, query, window, tab_id, control);
  return run_row_statement(
      service, connection_id,
      build_list_rows_sql(kind, query, integer_filter_columns(service, connection_id, query)),
      QueryTableContext{query.database, query.table}, tab_id, control);
}

}  // namespace quillmere
