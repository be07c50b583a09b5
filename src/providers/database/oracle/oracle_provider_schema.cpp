// The Oracle provider's catalogue operations: each runs its dictionary statements through the
// provider's own reads, as the core's (the primary-key lookup as a text query) on the worker thread.
#include "domain/database/query_result.h"
#include "providers/database/oracle/oracle_ddl.h"
#include "providers/database/oracle/oracle_primary_key.h"
#include "providers/database/oracle/oracle_provider.h"
#include "providers/database/oracle/oracle_query_params.h"
#include "providers/database/oracle/oracle_schema_listing.h"
#include "providers/database/oracle/oracle_schema_load.h"
#include "providers/database/oracle/oracle_structure.h"
#include "support/error/oracle_catalog_errors.h"

namespace quillmere {

// Gives the helpers below a way to run SQL without knowing the provider. The closure holds a bare
// this, so it must not outlive the provider; the methods here pass it straight into one helper
// call. Each statement makes its own with_worker call, so the slot is not kept between two
// statements of one helper.
OracleCatalogQuery OracleProvider::catalog_query() {
  // The core's own reads: bounded by the reply deadline, whatever the caller's statements are.
  return [this](const std::string& sql, ParamList binds) {
    // No registration is passed, so a dictionary read cannot be cancelled by query id. Only the
    // rows are kept, moved out of the temporary result; the column descriptions go with it.
    return run_query(sql, std::move(binds), std::nullopt, OracleStatementOrigin::CoreRead).rows;
  };
}

// Gives one name at most: the container the session is in. When the lookup finds no name the list
// is empty, while current_database answers an empty string for the same case.
std::vector<std::string> OracleProvider::list_databases() {
  std::optional<std::string> name = oracle_current_container(catalog_query(), database_name_);
  if (!name) return {};
  return {std::move(*name)};
}

// Answered from the name alone. No catalogue query is handed over, so this makes no round trip
// through the provider.
DatabaseInfo OracleProvider::get_database_info(const std::string& database) {
  return oracle_database_info(database);
}

std::vector<TableListEntry> OracleProvider::list_tables(const std::optional<std::string>&,
                                                        bool include_system) {
  return list_oracle_tables(catalog_query(), include_system);
}

TableInfo OracleProvider::get_table_info(const std::optional<std::string>& schema, const std::string& table) {
  return oracle_table_info(catalog_query(), schema, table);
}

std::optional<std::int64_t> OracleProvider::estimate_table_row_count(const std::optional<std::string>& schema,
                                                                     const std::string& table) {
  return estimate_oracle_table_row_count(catalog_query(), schema, table);
}

// Refused with an Oracle-specific error before any statement is built, as drop_database is, so
// neither needs a live connection to answer.
void OracleProvider::create_database(const std::string&,
                                     const std::optional<std::map<std::string, std::string>>&) {
  throw oracle_create_database_error();
}

void OracleProvider::drop_database(const std::string&) { throw oracle_drop_database_error(); }

// Compares the requested name with the session's current container and changes no state in the
// provider. The check returns nothing, so its outcome is either a plain return or an exception.
void OracleProvider::switch_database(const std::string& database) {
  check_oracle_switch_database(oracle_current_container(catalog_query(), database_name_), database);
}

std::string OracleProvider::current_database() {
  return oracle_current_container(catalog_query(), database_name_).value_or(std::string());
}

DatabaseSchema OracleProvider::list_schema_objects(const std::string& database) {
  return oracle_schema_objects(catalog_query(), database);
}

// The database argument is not read: the load covers what the session's own catalogue queries
// return, whatever name is passed.
std::vector<SchemaTable> OracleProvider::load_schema(const std::string&) {
  return load_oracle_schema(catalog_query());
}

std::vector<ColumnInfo> OracleProvider::get_table_columns(const std::optional<std::string>&,
                                                          const std::string& table) {
  return oracle_table_columns(catalog_query(), table);
}

MetadataAnswer<std::string> OracleProvider::get_primary_key_columns(const std::string&,
                                                                    const std::string& table) {
  // Stands in for catalog_query here because the lookup needs the worker's text request. It takes
  // binds already in Oracle form, so oracle_bind_values is not involved, and it carries no origin
  // tag or registration. Like catalog_query it captures this and is used only within the call.
  const OracleTextQuery text_query = [this](const std::string& sql, OracleBindList binds) {
    return with_worker([&](const OracleWorkerHandle& handle) {
      // The binds are moved into the request, so each call of text_query can send its statement
      // once only.
      return oracle_worker_text_query(handle, sql, std::move(binds));
    });
  };
  return oracle_primary_key_columns(text_query, table);
}

TableStructure OracleProvider::get_table_structure(const std::optional<std::string>&,
                                                   const std::string& table) {
  return TableStructure{oracle_table_structure(catalog_query(), table)};
}

std::string OracleProvider::get_table_ddl(const std::optional<std::string>&, const std::string& table) {
  return oracle_table_ddl(catalog_query(), table);
}

// The helper takes the name before the routine type, in the same order as here. Both are strings,
// so swapping them would still compile.
std::string OracleProvider::get_routine_ddl(const std::optional<std::string>&, const std::string& name,
                                            const std::string& routine_type,
                                            const std::optional<std::string>&) {
  return oracle_routine_ddl(catalog_query(), name, routine_type);
}

std::optional<TableProperties> OracleProvider::get_table_properties(const std::optional<std::string>&,
                                                                    const std::string& table) {
  return oracle_table_properties(catalog_query(), table);
}

// This and the const methods after it pass no catalogue query: they hand out fixed or derived
// text, or parse a result the caller already has, and so never wait for the connection slot.
MetadataQueries OracleProvider::metadata_queries() const { return oracle_metadata_queries(); }

StructureLogLabels OracleProvider::structure_log_labels(const std::string&, const std::string& table) const {
  return oracle_structure_log_labels(table);
}

std::optional<std::string> OracleProvider::columns_query_sql(const std::string&,
                                                             const std::string& table) const {
  return oracle_columns_query_sql(table);
}

// Takes a whole result despite the singular name, and consumes it: the rows are moved into the
// parser, not copied.
std::vector<ResultColumn> OracleProvider::parse_column_row(QueryResult result) const {
  return parse_oracle_column_rows(std::move(result));
}

}  // namespace quillmere
