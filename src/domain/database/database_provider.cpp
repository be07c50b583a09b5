/*
 * Supplies the shared behaviour an engine inherits when it does not write its own body. Constant
 * answers and the SQL style come from the traits row chosen at construction, and statement
 * questions go through facts_of. The richer read, write and listing calls fall back to simpler
 * virtual ones, so an engine that overrides the simple call changes the richer ones too. Optional
 * features answer with null, an empty optional, an unsupported answer or RES_003.
 */
#include "domain/database/database_provider.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "domain/database/cancel_report.h"
#include "domain/database/column_descriptor.h"
#include "domain/database/column_info.h"
#include "domain/database/describe_columns.h"
#include "domain/database/driver_requirement.h"
#include "domain/database/explain_result.h"
#include "domain/database/metadata_queries.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/statement_builders.h"
#include "domain/database/statement_facts.h"
#include "domain/database/structure_log_labels.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_properties.h"
#include "domain/database/typed_param.h"
#include "domain/database/update_cell_statement.h"
#include "support/error/app_error.h"
#include "support/sql/quoting.h"
#include "support/sql/sql_classifier.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

// The statement without trailing semicolons, trimmed and upper-cased, starts with SELECT or
// "WITH ".
bool starts_row_set_statement(const std::string& sql) {
  std::string_view text = sql;
  // The cast matters: std::isspace is undefined for a negative char, which bytes above 127 can be.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  auto starts_with_upper = [&](std::string_view prefix) {
    // std::equal reads as many characters as the prefix has, so a shorter text must be turned away
    // first. Only the text is upper-cased; the prefix must already be in capitals.
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char c) {
      return p == static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
  };
  return starts_with_upper("SELECT") || starts_with_upper("WITH ");
}

}  // namespace

// Keeps a reference, not a copy, so the traits row must outlive the provider.
DatabaseProvider::DatabaseProvider(ProviderEngine engine) : traits_(provider_traits(engine)) {}

DatabaseProvider::~DatabaseProvider() = default;

void DatabaseProvider::connect(const std::string& connection_string) {
  // A virtual call, so the engine's own connect body runs for both ways of connecting.
  connect_with_config(connection_string, ProviderConnectionConfig{});
}

StatementClassification DatabaseProvider::classify_statement(const std::string& sql) const {
  return facts_of(sql).classification;
}

PagingEligibility DatabaseProvider::paging_eligibility(const std::string& sql) const {
  return facts_of(sql).paging;
}

StatementFacts DatabaseProvider::statement_facts(const std::string& sql,
                                                 const RecognisedSql& recognised) const {
  return dialect_statement_facts(sql, recognised);
}

StatementFacts DatabaseProvider::facts_of(const std::string& sql) const {
  const SqlDialect dialect = sql_dialect();
  // Both calls are virtual: an engine that overrides statement_facts or sql_dialect changes
  // classify_statement and paging_eligibility, though those two are final. Without a dialect the
  // recogniser is skipped and the facts are read with an empty recognition.
  return statement_facts(sql, dialect == SqlDialect::None ? RecognisedSql{} : recognise_sql(sql, dialect));
}

SqlDialect DatabaseProvider::sql_dialect() const { return traits_.dialect; }

bool DatabaseProvider::has_row_limit(const std::string& sql) const {
  // The trait is tested first, so an engine that always answers true never has its text inspected.
  return traits_.has_row_limit_always || inspect_query_for_limit(sql, sql_dialect()).has_own_limit;
}

void DatabaseProvider::execute_read_streaming(const std::string& query, ParamList params, std::size_t,
                                              const ChunkCallback& on_chunk, const std::optional<QueryId>&) {
  // The whole result is held in memory before the callback sees it. A result without rows still
  // makes one callback, and an exception from the callback reaches the caller.
  const QueryResult whole = execute_read(query, std::move(params));
  on_chunk(whole);
}

void DatabaseProvider::execute_open_table_stream(const std::string& query, ParamList params,
                                                 std::size_t chunk_size, const ChunkCallback& on_chunk,
                                                 const std::optional<QueryId>& query_id) {
  // An engine that overrides only execute_read_streaming therefore streams opened tables as well.
  execute_read_streaming(query, std::move(params), chunk_size, on_chunk, query_id);
}

ExplainResult DatabaseProvider::explain(const std::string&) {
  throw AppError::from_kind(AppErrorKind::RES_003);
}

ExplainResult DatabaseProvider::explain_analyze(const std::string&) {
  throw AppError::from_kind(AppErrorKind::RES_003);
}

// Dropping the descriptors leaves the values as the only source of type information, so an engine
// that must bind by column type needs its own body here and in the write counterpart.
QueryResult DatabaseProvider::execute_read_with_param_types(const std::string& query, ParamList params,
                                                            const ParamDescriptors&) {
  return execute_read(query, std::move(params));
}

std::uint64_t DatabaseProvider::execute_write_with_param_types(const std::string& query, ParamList params,
                                                               const ParamDescriptors&) {
  return execute_write(query, std::move(params));
}

bool DatabaseProvider::returns_row_set(const std::string& sql) const {
  // Any rule other than TextTest answers false without looking at the text. Under TextTest, "
  // select 1;" gives true and "SHOW TABLES" gives false.
  return traits_.returns_row_set == RowSetRule::TextTest && starts_row_set_statement(sql);
}

std::optional<std::int64_t> DatabaseProvider::estimate_query_row_count(const StatementFacts&) {
  // Means that no estimate exists, which is different from an estimate of zero rows.
  return std::nullopt;
}

QueryResult DatabaseProvider::execute_read_tracked(const QueryId&, const std::string& query,
                                                   ParamList params) {
  return execute_read(query, std::move(params));
}

std::uint64_t DatabaseProvider::execute_write_tracked(const std::optional<QueryId>&, const std::string& query,
                                                      ParamList params) {
  return execute_write(query, std::move(params));
}

std::uint64_t DatabaseProvider::execute_write_tracked_with_param_types(const std::optional<QueryId>& query_id,
                                                                       const std::string& query,
                                                                       ParamList params,
                                                                       const ParamDescriptors&) {
  // Goes to the tracked write and not to execute_write_with_param_types: an engine that overrides
  // execute_write_tracked still receives the query id, at the cost of the descriptors.
  return execute_write_tracked(query_id, query, std::move(params));
}

CancelReport DatabaseProvider::cancel_query(const QueryId&) {
  // The id is not looked up, so this default cannot report TooLate or NotTracked. The values
  // follow the field order: outcome, partial execution possible, transaction rolled back.
  return CancelReport{CancelOutcome::Requested, true, false};
}

// Null by default, so a caller must test the pointer before using it.
std::shared_ptr<QueryCanceller> DatabaseProvider::query_canceller() const { return nullptr; }

void DatabaseProvider::set_statement_source(StatementSource /*source*/) {}

std::string DatabaseProvider::build_rename_table_sql(const std::string& database, const std::string& old_name,
                                                     const std::string& new_name) const {
  // The namespace is needed: inside the class the bare name finds this member, which hides the
  // free function and takes no style.
  return quillmere::build_rename_table_sql(traits_.style, database, old_name, new_name);
}

UpdateCellStatement DatabaseProvider::build_update_cell_sql(const std::string& table,
                                                            const std::vector<std::string>& key_columns,
                                                            const Json& row_key, const std::string& column,
                                                            const Json& new_value) const {
  // Qualified for the same reason as the rename builder.
  return quillmere::build_update_cell_sql(traits_.style, table, key_columns, row_key, column, new_value);
}

std::vector<TableListEntry> DatabaseProvider::list_tables_tracked(const QueryId&,
                                                                  const std::optional<std::string>& database,
                                                                  bool include_system) {
  return list_tables(database, include_system);
}

std::optional<std::int64_t> DatabaseProvider::estimate_table_row_count(const std::optional<std::string>&,
                                                                       const std::string&) {
  return std::nullopt;
}

void DatabaseProvider::rename_database(const std::string&, const std::string&) {
  throw AppError(AppErrorKind::RES_003,
                 "Rename database is not supported for this database type. Create a new database "
                 "and migrate data instead.");
}

MetadataAnswer<ColumnDescriptor> DatabaseProvider::load_column_descriptors(const std::string&,
                                                                           const std::string&) {
  // Unsupported is kept apart from a found answer with an empty list, which would say that the
  // table was read and had nothing to report.
  return MetadataAnswer<ColumnDescriptor>::unsupported();
}

MetadataAnswer<std::string> DatabaseProvider::get_primary_key_columns(const std::string& database,
                                                                      const std::string& table) {
  const std::vector<ColumnInfo> columns = get_table_columns(database, table);
  // An empty list must not pass as a table without a primary key, which is a valid answer, so it
  // becomes an error.
  if (columns.empty()) {
    throw AppError(AppErrorKind::RES_001, "primary-key lookup: no columns for " + table + " in " + database);
  }
  std::vector<std::string> keys;
  for (const ColumnInfo& column : columns) {
    // Keys follow the order of the column list, not the order in the key's declaration: for
    // columns a, b and a key declared as (b, a), a list in column order gives a, b.
    if (column.is_primary_key) keys.push_back(column.name);
  }
  return MetadataAnswer<std::string>::found(std::move(keys));
}

std::optional<TableProperties> DatabaseProvider::get_table_properties(const std::optional<std::string>&,
                                                                      const std::string&) {
  return std::nullopt;
}

MetadataQueries DatabaseProvider::metadata_queries() const { return build_metadata_queries(traits_.style); }

StructureLogLabels DatabaseProvider::structure_log_labels(const std::string& schema,
                                                          const std::string& table) const {
  // Takes no style, so engines that keep this default share the same labels.
  return build_table_info_sql(schema, table);
}

std::optional<std::string> DatabaseProvider::columns_query_sql(const std::string& schema,
                                                               const std::string& table) const {
  // parse_column_row tests the same trait and passes the same style, so the parser matches the
  // statement built here. An engine that overrides one of the two must keep the other in step.
  if (!traits_.shared_column_describe) return std::nullopt;
  return build_describe_sql(traits_.style, schema, table);
}

std::vector<ResultColumn> DatabaseProvider::parse_column_row(QueryResult result) const {
  // An empty list here means that the engine has no shared description, not that the table has no
  // columns.
  if (!traits_.shared_column_describe) return {};
  return parse_describe_columns(traits_.style, std::move(result));
}

// These getters can be overridden, but traits() and the bodies above that read `traits_` directly
// still see the row. An engine whose answer differs should have it in the traits row, or the two
// will disagree.
std::string_view DatabaseProvider::display_name() const { return traits_.display_name; }
bool DatabaseProvider::supports_schemas() const { return traits_.supports_schemas; }
bool DatabaseProvider::supports_transactions() const { return traits_.supports_transactions; }
bool DatabaseProvider::supports_transactional_ddl() const { return traits_.supports_transactional_ddl; }
bool DatabaseProvider::ddl_commits_implicitly() const { return traits_.ddl_commits_implicitly; }
bool DatabaseProvider::is_sql() const { return traits_.is_sql; }
bool DatabaseProvider::supports_open_table_streaming() const { return traits_.supports_open_table_streaming; }
bool DatabaseProvider::open_table_stream_flag() const { return traits_.open_table_stream_flag; }
bool DatabaseProvider::pinned_import_flag() const { return traits_.pinned_import_flag; }
bool DatabaseProvider::is_key_value_store() const { return traits_.is_key_value_store; }
bool DatabaseProvider::postgres_family_flag() const { return traits_.postgres_family_flag; }

// A null view is how a caller learns that the provider has no Redis operations.
RedisExtension* DatabaseProvider::as_redis_extension() { return nullptr; }

std::optional<DriverRequirement> DatabaseProvider::client_library_location() const { return std::nullopt; }

// With null the caller owns nothing new and has to stay on this provider, under its handle's lock.
std::unique_ptr<DatabaseProvider> DatabaseProvider::clone_shared() { return nullptr; }

std::unique_ptr<DatabaseProvider> DatabaseProvider::clone_in_database(const std::string&) { return nullptr; }

}  // namespace quillmere
