#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/database/database_provider.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/statement_source.h"
#include "providers/database/mssql/mssql_connection_settings.h"
#include "providers/database/provider_registry.h"
#include "providers/database/runtime/idle_probe.h"
#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"

namespace morvath {
class TdsClientError;
}

namespace quillmere {

class MssqlPool;
class MssqlPooledConnection;
class MssqlRequestRegistry;
class MssqlQueryCanceller;
struct MssqlConnection;
struct MssqlTransactionSlot;

// The SQL Server provider over the TDS client morvath, with a pool of TDS connections whose
// I/O thread runs every exchange; each operation blocks its caller's thread for the outcome.
// Statements run on the open transaction's connection while there is one (under the slot's
// lock), otherwise on a pooled one. A tracked statement can be cancelled with an attention on
// its own connection, through cancel_query or the QueryCanceller, which work on the request
// registry without the provider's locks. A clone (clone_shared) shares the pool, the registry,
// the death epoch and the idle-validation threshold, and has its own empty transaction slot.
class SqlServerProvider : public DatabaseProvider {
 public:
  explicit SqlServerProvider(ProviderConnectionConfig config);
  ~SqlServerProvider() override;

  // ConnectionPort
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  // Releases a held transaction connection without COMMIT or ROLLBACK (the pool closes a
  // connection still inside a server transaction), then drops the pool. Never throws.
  void disconnect() override;
  bool is_connected() const override;
  // Throws CONN_001 when ping answers false.
  void test_connection() override;
  bool ping() override;
  const ProviderConnectionConfig& config() const override { return config_; }

  // QueryPort
  QueryResult execute_read(const std::string& query, ParamList params) override;
  std::uint64_t execute_write(const std::string& query, ParamList params) override;
  bool has_row_limit(const std::string& sql) const override;
  // The shared facts; a read that cannot take a page clause (mssql_paging_shape) is not pageable.
  StatementFacts statement_facts(const std::string& sql, const RecognisedSql& recognised) const override;
  QueryResult execute_read_with_pagination(const std::string& query, ParamList params, std::uint64_t limit,
                                           std::uint64_t offset) override;
  // Pages reach `on_chunk` on the pool's thread while the response is read.
  void execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                              const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id) override;
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  // Never throws: a report for every situation.
  CancelReport cancel_query(const QueryId& query_id) override;
  // The showplan XML and its operator tree, on a pooled connection (never the transaction's).
  ExplainResult explain(const std::string& query) override;
  ExplainResult explain_analyze(const std::string& query) override;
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
  std::string build_rename_table_sql(const std::string& database, const std::string& old_name,
                                     const std::string& new_name) const override;

  // SchemaPort
  std::vector<std::string> list_databases() override;
  DatabaseInfo get_database_info(const std::string& database) override;
  std::vector<TableListEntry> list_tables(const std::optional<std::string>& database,
                                          bool include_system) override;
  TableInfo get_table_info(const std::optional<std::string>& schema, const std::string& table) override;
  void create_database(const std::string& name,
                       const std::optional<std::map<std::string, std::string>>& options) override;
  void drop_database(const std::string& name) override;
  void switch_database(const std::string& database) override;
  std::string current_database() override;
  DatabaseSchema list_schema_objects(const std::string& database) override;
  std::vector<SchemaTable> load_schema(const std::string& database) override;
  std::optional<std::int64_t> estimate_table_row_count(const std::optional<std::string>& schema,
                                                       const std::string& table) override;
  // The operations below take the database first and do not use it: their statements run in the
  // connection's database, and the schema is the part of the name before its first "." (dbo).
  std::vector<ColumnInfo> get_table_columns(const std::optional<std::string>& database,
                                            const std::string& table) override;
  // Key order; the permission-denied answer when the server refuses the catalogue read.
  MetadataAnswer<std::string> get_primary_key_columns(const std::string& database,
                                                      const std::string& table) override;
  TableStructure get_table_structure(const std::optional<std::string>& database,
                                     const std::string& table) override;
  std::string get_table_ddl(const std::optional<std::string>& database, const std::string& table) override;
  std::string get_routine_ddl(const std::optional<std::string>& database, const std::string& name,
                              const std::string& routine_type,
                              const std::optional<std::string>& signature) override;
  std::optional<TableProperties> get_table_properties(const std::optional<std::string>& database,
                                                      const std::string& table) override;
  StructureLogLabels structure_log_labels(const std::string& database,
                                          const std::string& table) const override;

  // TransactionPort
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  bool is_in_transaction() override;

  std::unique_ptr<DatabaseProvider> clone_shared() override;

  // The pool of the last successful connect; null while disconnected.
  std::shared_ptr<MssqlPool> current_pool() const;
  // Shared with clones and the canceller; tests shorten its deadlines and replace its clock.
  const std::shared_ptr<MssqlRequestRegistry>& request_registry() const { return registry_; }
  // The monotonic clock given to the pools this provider builds (tests move it by hand).
  void set_pool_clock(std::function<std::chrono::steady_clock::time_point()> now);

 private:
  std::shared_ptr<MssqlPool> require_pool() const;
  ExplainResult run_explain(const std::string& query, bool analyze);
  void end_transaction(const char* statement, AppErrorKind failure_kind);

  std::optional<SecretText> connection_string_;  // guarded by pool_mutex_; it may hold the password
  ProviderConnectionConfig config_;
  std::unique_ptr<MssqlTransactionSlot> transaction_;
  std::shared_ptr<std::atomic<std::uint64_t>> death_epoch_;
  IdleProbeThreshold idle_validation_ms_;
  std::shared_ptr<MssqlRequestRegistry> registry_;
  std::shared_ptr<MssqlQueryCanceller> canceller_;
  std::function<std::chrono::steady_clock::time_point()> pool_clock_;
  mutable std::mutex pool_mutex_;
  std::shared_ptr<MssqlPool> pool_;  // guarded by pool_mutex_
  // The pool is this provider's own (a connect built it), not a clone's share: disconnecting
  // closes it, and with it the work of every clone.
  bool owns_pool_ = false;  // guarded by pool_mutex_
  // Who wrote the plain reads and writes that follow (see set_statement_source).
  std::atomic<StatementSource> statement_source_{StatementSource::User};
};

// The factory's constructor for mssql: only allocates.
std::unique_ptr<DatabaseProvider> make_sql_server_provider(ProviderBuild build);

}  // namespace quillmere
