#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/database/connection_port.h"
#include "domain/database/provider_traits.h"
#include "domain/database/query_port.h"
#include "domain/database/schema_port.h"
#include "domain/database/transaction_port.h"

namespace quillmere {

class RedisExtension;

// One live connection to a database server, of any kind. Built unconnected by the provider
// factory, connected, then owned by the connection pool behind a `ProviderHandle`; every use
// holds that handle's lock (see ConnectionPort for the common contract). There is no async
// runtime inside a provider: each operation is a plain blocking call made from a task pool
// thread. A provider object may move between threads between calls and must not rely on
// thread-local state.
//
// Operations without a body here are the engine's own. The others have the shared default
// below; `provider_traits` records which engine supplies its own body instead and the constant
// answers each engine gives, so an engine's class only writes its own bodies.
class DatabaseProvider : public ConnectionPort, public QueryPort, public SchemaPort, public TransactionPort {
 public:
  ~DatabaseProvider() override;

  DatabaseProvider(const DatabaseProvider&) = delete;
  DatabaseProvider& operator=(const DatabaseProvider&) = delete;

  const ProviderTraits& traits() const { return traits_; }

  // ConnectionPort defaults.
  // connect_with_config(connection_string, a default-built config).
  void connect(const std::string& connection_string) override;

  // QueryPort defaults.
  // Engines refine statement_facts; these two read it.
  StatementClassification classify_statement(const std::string& sql) const final;
  PagingEligibility paging_eligibility(const std::string& sql) const final;
  // The dialect's shared reading (dialect_statement_facts).
  StatementFacts statement_facts(const std::string& sql, const RecognisedSql& recognised) const override;
  SqlDialect sql_dialect() const override;
  // The shared limit inspection; always true for engines without row sets to wrap.
  bool has_row_limit(const std::string& sql) const override;
  // One chunk: execute_read, then `on_chunk` once with the whole result. A failed read throws
  // without calling `on_chunk`. The chunk size and the query id are not used.
  void execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                              const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id) override;
  // execute_read_streaming with the same arguments.
  void execute_open_table_stream(const std::string& query, ParamList params, std::size_t chunk_size,
                                 const ChunkCallback& on_chunk,
                                 const std::optional<QueryId>& query_id) override;
  // Throw RES_003 "Operation not supported".
  ExplainResult explain(const std::string& query) override;
  ExplainResult explain_analyze(const std::string& query) override;
  // The plain read or write; the descriptors are not used.
  QueryResult execute_read_with_param_types(const std::string& query, ParamList params,
                                            const ParamDescriptors& descriptors) override;
  std::uint64_t execute_write_with_param_types(const std::string& query, ParamList params,
                                               const ParamDescriptors& descriptors) override;
  // By the engine's rule: never, or the SELECT / "WITH " text test.
  bool returns_row_set(const std::string& sql) const override;
  // None.
  std::optional<std::int64_t> estimate_query_row_count(const StatementFacts& facts) override;
  // The plain read or write: the query id is not kept, so such a statement cannot be cancelled.
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  // execute_write_tracked with the same id, query and parameters; the descriptors are not used.
  std::uint64_t execute_write_tracked_with_param_types(const std::optional<QueryId>& query_id,
                                                       const std::string& query, ParamList params,
                                                       const ParamDescriptors& descriptors) override;
  // Requested, partial execution possible, nothing rolled back; nothing is sent to the server.
  CancelReport cancel_query(const QueryId& query_id) override;
  // None.
  std::shared_ptr<QueryCanceller> query_canceller() const override;
  // Ignored: the engine's waits are its own.
  void set_statement_source(StatementSource source) override;
  // The shared builder with the engine's style.
  std::string build_rename_table_sql(const std::string& database, const std::string& old_name,
                                     const std::string& new_name) const override;
  UpdateCellStatement build_update_cell_sql(const std::string& table,
                                            const std::vector<std::string>& key_columns, const Json& row_key,
                                            const std::string& column, const Json& new_value) const override;

  // SchemaPort defaults.
  // list_tables with the same database and flag; the query id is not used.
  std::vector<TableListEntry> list_tables_tracked(const QueryId& query_id,
                                                  const std::optional<std::string>& database,
                                                  bool include_system) override;
  // None.
  std::optional<std::int64_t> estimate_table_row_count(const std::optional<std::string>& schema,
                                                       const std::string& table) override;
  // Throws RES_003: renaming a database is not supported.
  void rename_database(const std::string& old_name, const std::string& new_name) override;
  // Unsupported; nothing is sent to the server.
  MetadataAnswer<ColumnDescriptor> load_column_descriptors(const std::string& database,
                                                           const std::string& table) override;
  // From get_table_columns(database as schema, table): Found with the key columns in column
  // order (possibly none). Throws RES_001 when the table has no columns, and whatever
  // get_table_columns throws.
  MetadataAnswer<std::string> get_primary_key_columns(const std::string& database,
                                                      const std::string& table) override;
  // None.
  std::optional<TableProperties> get_table_properties(const std::optional<std::string>& schema,
                                                      const std::string& table) override;
  // The shared statements for the engine's style.
  MetadataQueries metadata_queries() const override;
  StructureLogLabels structure_log_labels(const std::string& schema, const std::string& table) const override;
  // The shared description statement and parser, or none and an empty list for engines without.
  std::optional<std::string> columns_query_sql(const std::string& schema,
                                               const std::string& table) const override;
  std::vector<ResultColumn> parse_column_row(QueryResult result) const override;

  // Identity and capabilities: constants per engine (the traits table), never failing, never
  // touching the server.
  virtual std::string_view display_name() const;
  virtual bool supports_schemas() const;
  virtual bool supports_transactions() const;
  virtual bool supports_transactional_ddl() const;
  virtual bool ddl_commits_implicitly() const;
  virtual bool is_sql() const;
  virtual bool supports_open_table_streaming() const;
  virtual bool open_table_stream_flag() const;
  virtual bool pinned_import_flag() const;
  virtual bool is_key_value_store() const;
  virtual bool postgres_family_flag() const;
  // The Redis-only operations as a view of this same object, or null. The view lives as long as
  // the provider and is used under the same lock.
  virtual RedisExtension* as_redis_extension();
  // The native client library the provider loads at run time, if any.
  virtual std::optional<DriverRequirement> client_library_location() const;
  // A second, unregistered provider that shares this one's server pool and settings, for work
  // beside a busy provider (metadata loads, streaming, structure reads, exports); null when the
  // engine has none. The caller owns the clone and uses it without the handle's lock. Throws
  // nothing; a clone that cannot be made is null.
  virtual std::unique_ptr<DatabaseProvider> clone_shared();
  // A clone, used as clone_shared's, whose statements run in `database`, for engines whose
  // statements take their database from the connection: PostgreSQL opens connections of that
  // database for it, MongoDB points the clone at it. Null when this provider runs there already
  // or the engine selects a database in the statement's own session (MySQL's USE); the caller
  // then runs on this provider. Throws the connect failure of the other database.
  virtual std::unique_ptr<DatabaseProvider> clone_in_database(const std::string& database);

 protected:
  explicit DatabaseProvider(ProviderEngine engine);

 private:
  // statement_facts with the text recognised in the engine's dialect.
  StatementFacts facts_of(const std::string& sql) const;

  const ProviderTraits& traits_;
};

}  // namespace quillmere
