#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/database/database_provider.h"
#include "domain/database/provider_connection_config.h"
#include "providers/database/postgres/pg_flavor.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_read_road.h"
#include "providers/database/runtime/idle_probe.h"
#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"

namespace quillmere {

class PgClientFailure;
struct PgParam;
class PgConnection;
class PgQueryCanceller;
class PgRowEstimates;
struct PgCancelTarget;
struct PgTransactionSlot;

enum class PgColumnOrigins : std::uint8_t;

// The provider of PostgreSQL, CockroachDB and Redshift over libpq, with a client pool of its own
// (libpq has none). Statements run on the open transaction's dedicated connection while there
// is one, otherwise on the pool. A clone (clone_shared) shares the pool, the running-query
// registry and the idle-probe threshold, and has its own empty transaction slot.
//
// Thread use: one caller at a time (the handle lock); the query canceller runs on other threads
// while a tracked statement runs, so the pool handle lives in the shared cancel target under its
// own mutex.
class PostgresProvider : public DatabaseProvider {
 public:
  explicit PostgresProvider(ProviderConnectionConfig config);
  ~PostgresProvider() override;

  // Set by the factory right after construction, before connecting.
  void set_flavor(PostgresFlavor flavor);
  PostgresFlavor flavor() const { return flavor_; }

  // ConnectionPort
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  void disconnect() override;
  bool is_connected() const override;
  void test_connection() override;
  bool ping() override;
  const ProviderConnectionConfig& config() const override { return config_; }

  // QueryPort
  // The shared facts, except that a query calling a large-object function that writes, or
  // set_config, is not read-only: the server lets those run in a read-only transaction (through
  // version 15 at least), so the read-only refusal must catch them.
  StatementFacts statement_facts(const std::string& sql, const RecognisedSql& recognised) const override;
  QueryResult execute_read(const std::string& query, ParamList params) override;
  void execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                              const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id) override;
  std::uint64_t execute_write(const std::string& query, ParamList params) override;
  ExplainResult explain(const std::string& query) override;
  ExplainResult explain_analyze(const std::string& query) override;
  QueryResult execute_read_with_param_types(const std::string& query, ParamList params,
                                            const ParamDescriptors& descriptors) override;
  std::uint64_t execute_write_with_param_types(const std::string& query, ParamList params,
                                               const ParamDescriptors& descriptors) override;
  QueryResult execute_read_with_pagination(const std::string& query, ParamList params, std::uint64_t limit,
                                           std::uint64_t offset) override;
  // The row estimate of the one table a plain SELECT reads, from estimate_table_row_count.
  std::optional<std::int64_t> estimate_query_row_count(const StatementFacts& facts) override;
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  std::uint64_t execute_write_tracked_with_param_types(const std::optional<QueryId>& query_id,
                                                       const std::string& query, ParamList params,
                                                       const ParamDescriptors& descriptors) override;
  // COPY FROM STDIN on PostgreSQL itself; none on the other flavours.
  std::shared_ptr<const BulkRowsEncoder> bulk_rows_encoder() const override;
  std::uint64_t copy_rows_tracked(const std::optional<QueryId>& query_id,
                                  const EncodedBulkRows& rows) override;
  CancelReport cancel_query(const QueryId& query_id) override;
  // Stops tracked statements without the provider lock (they hold it while they run).
  std::shared_ptr<QueryCanceller> query_canceller() const override;
  void set_statement_source(StatementSource source) override { statement_source_ = source; }
  std::string build_table_select(
      const std::optional<std::string>& schema, const std::string& table,
      const std::optional<std::vector<FilterCondition>>& filters,
      const std::optional<std::vector<std::string>>& columns,
      const std::optional<std::map<std::string, std::string>>& column_types) override;
  std::vector<std::string> truncate_table(const std::string& schema, const std::string& table,
                                          const TruncateOptions& options) override;
  std::uint64_t insert_rows(const std::optional<std::string>& schema, const std::string& table,
                            std::vector<Json> rows,
                            const std::optional<std::map<std::string, std::string>>& column_types) override;
  std::vector<std::string> drop_object(const std::string& schema, const std::string& name,
                                       DropObjectType type,
                                       const std::optional<std::string>& signature) override;

  // SchemaPort
  std::vector<std::string> list_databases() override;
  DatabaseInfo get_database_info(const std::string& database) override;
  std::vector<TableListEntry> list_tables(const std::optional<std::string>& database,
                                          bool include_system) override;
  std::vector<TableListEntry> list_tables_tracked(const QueryId& query_id,
                                                  const std::optional<std::string>& database,
                                                  bool include_system) override;
  TableInfo get_table_info(const std::optional<std::string>& schema, const std::string& table) override;
  std::optional<std::int64_t> estimate_table_row_count(const std::optional<std::string>& schema,
                                                       const std::string& table) override;
  void create_database(const std::string& name,
                       const std::optional<std::map<std::string, std::string>>& options) override;
  void drop_database(const std::string& name) override;
  void rename_database(const std::string& old_name, const std::string& new_name) override;
  // Opens the pool for the other database first; a failure leaves the current pool in use.
  void switch_database(const std::string& database) override;
  std::string current_database() override;
  DatabaseSchema list_schema_objects(const std::string& database) override;
  std::vector<SchemaTable> load_schema(const std::string& database) override;
  std::vector<ColumnInfo> get_table_columns(const std::optional<std::string>& schema,
                                            const std::string& table) override;
  // Both read on the open transaction's connection when there is one.
  MetadataAnswer<ColumnDescriptor> load_column_descriptors(const std::string& database,
                                                           const std::string& table) override;
  MetadataAnswer<std::string> get_primary_key_columns(const std::string& database,
                                                      const std::string& table) override;
  // RES_001 when no relation has that name (for the DDL as well).
  TableStructure get_table_structure(const std::optional<std::string>& schema,
                                     const std::string& table) override;
  std::optional<TableProperties> get_table_properties(const std::optional<std::string>& schema,
                                                      const std::string& table) override;
  std::string get_table_ddl(const std::optional<std::string>& schema, const std::string& table) override;
  std::string get_routine_ddl(const std::optional<std::string>& schema, const std::string& name,
                              const std::string& routine_type,
                              const std::optional<std::string>& signature) override;

  // TransactionPort
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  bool is_in_transaction() override;

  std::string_view display_name() const override;
  bool pinned_import_flag() const override;
  std::unique_ptr<DatabaseProvider> clone_shared() override;
  // A clone with a pool of its own on `database` (the same server, settings and credentials),
  // sharing the running-query registry, so this provider's canceller reaches its statements.
  // Null for its own database; SCHEMA_004 (database_switch_error) when the other cannot be reached.
  std::unique_ptr<DatabaseProvider> clone_in_database(const std::string& database) override;

 private:
  enum class Tracking { None, Registered };

  // The pool, or CONN_008 "Not connected to database".
  std::shared_ptr<PgPool> require_pool() const;
  std::shared_ptr<PgPool> current_pool() const;
  // The client's options for the connection string, with the stored settings and the flavour.
  PgConnectOptions connect_options(std::string_view connection_string) const;
  // Registers the statement about to run on `conn` for cancel_query: the backend pid on
  // PostgreSQL, the protocol cancel handle on the other flavours. Throws PgClientFailure when
  // the pid cannot be read.
  void register_running(const QueryId& query_id, PgConnection& conn);
  // What lets the runs waiting for a connection of the current pool see a cancel (PgWaitingRun).
  std::function<void()> pool_waker() const;
  // After a failed read on a pooled connection: whether it was a stale cached plan that may run
  // once more (the statement cache has then been cleared).
  bool recover_stale_plan(PgConnection& conn, const PgClientFailure& failure, const std::string& query,
                          const std::optional<QueryId>& query_id);
  // How far the flavour's row description of `query` names the tables of its columns.
  PgColumnOrigins column_origins(const std::string& query) const;
  // How a read of `query` takes its rows (pg_read_road); row by row on the other flavours,
  // whose cursors differ, and for the core's own reads (CoreRead) but those bounded small,
  // which a cursor's transaction would cost a round trip more.
  PgReadRoad read_road(const std::string& query, const ParamList& params) const;
  // `descriptors`, when given, guide the binding (bind_all).
  QueryResult read_on(PgConnection& conn, bool pooled, const std::string& query, const ParamList& params,
                      const std::optional<QueryId>& query_id, const ParamDescriptors* descriptors = nullptr);
  void stream_on(PgConnection& conn, bool pooled, const std::string& query, const ParamList& params,
                 std::size_t chunk_size, const ChunkCallback& on_chunk,
                 const std::optional<QueryId>& query_id);
  std::uint64_t write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                              const ParamList& params, const ParamDescriptors* descriptors = nullptr);
  // A user's write on the statement connection, tracked under the id when given: `body` writes on
  // the connection once it is registered, and its client failure becomes the write's execution
  // error.
  std::uint64_t tracked_write(const std::optional<QueryId>& query_id,
                              const std::function<std::uint64_t(PgConnection&)>& body);
  std::uint64_t write_bound(const std::string& query, const std::vector<PgParam>& bound);
  ExplainResult run_explain(const std::string& query, bool analyze);
  void end_transaction(const char* statement, AppErrorKind failure_kind, const char* failure_text);

  mutable std::mutex state_mutex_;
  std::optional<SecretText> connection_string_;  // guarded by state_mutex_; it may hold the password
  ProviderConnectionConfig config_;
  std::shared_ptr<PgTransactionSlot> transaction_;
  std::shared_ptr<PgCancelTarget> target_;
  std::shared_ptr<PgQueryCanceller> canceller_;
  IdleProbeThreshold idle_probe_threshold_ms_;
  std::shared_ptr<PgRowEstimates> estimates_;  // the execute path's, shared with clone_shared copies
  PostgresFlavor flavor_ = PostgresFlavor::PostgreSQL;
  StatementSource statement_source_ = StatementSource::User;  // see set_statement_source
};

}  // namespace quillmere
