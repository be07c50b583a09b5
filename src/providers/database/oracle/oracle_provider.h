#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/database/database_provider.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/statement_source.h"
#include "providers/database/oracle/oracle_client_loading.h"
#include "providers/database/oracle/oracle_schema_catalog.h"
#include "providers/database/oracle/oracle_statement_registry.h"
#include "providers/database/oracle/oracle_worker.h"
#include "providers/database/provider_registry.h"
#include "support/crypto/secret_text.h"
#include "support/error/connection_errors.h"

namespace quillmere {

// The Oracle provider: one "oracle-conn" worker thread per connected provider owns the client
// session and runs every server call; each operation sends one request and blocks its caller
// until the reply (the connection slot is held across the round trip, so the requests of one
// provider run one after another). A running statement is broken from other threads through the
// statement registry, which needs none of the provider's locks. Lock order, never nested: the
// transaction state, then the connection slot, then the cached database name.
class OracleProvider : public DatabaseProvider {
 public:
  // `runtime` is the process's client (tests pass one on a scripted client).
  explicit OracleProvider(ProviderBuild build,
                          std::shared_ptr<OracleClientRuntime> runtime = process_oracle_client());
  ~OracleProvider() override;

  // ConnectionPort
  // Starts a new worker and, once it is ready, closes the old one (breaking its statement). A
  // failure leaves the old session in place; the configuration is replaced either way.
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  // Never throws, also when never connected. Breaks whatever call the worker is in first, and
  // waits for the worker at most the cancel answer bound.
  void disconnect() override;
  // Whether a worker is connected; never waits for the call in progress.
  bool is_connected() const override;
  // Throws CONN_001 "Connection test failed: ..." when ping answers false.
  void test_connection() override;
  // False for every failure; never throws.
  bool ping() override;
  const ProviderConnectionConfig& config() const override { return config_; }

  // The client of major 23, whatever major this connection asked for.
  std::optional<DriverRequirement> client_library_location() const override;

  // QueryPort
  QueryResult execute_read(const std::string& query, ParamList params) override;
  std::uint64_t execute_write(const std::string& query, ParamList params) override;
  QueryResult execute_read_with_pagination(const std::string& query, ParamList params, std::uint64_t limit,
                                           std::uint64_t offset) override;
  // Chunks reach `on_chunk` on the calling thread while the worker thread fetches.
  void execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                              const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id) override;
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  // Through the statement registry, without the provider's locks; never throws.
  CancelReport cancel_query(const QueryId& query_id) override;
  std::shared_ptr<QueryCanceller> query_canceller() const override;
  // The core's statements end at the reply deadline, a user's run until done or cancelled; the
  // session is reset after each of them but the core's own reads (CoreRead).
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
  UpdateCellStatement build_update_cell_sql(const std::string& table,
                                            const std::vector<std::string>& key_columns, const Json& row_key,
                                            const std::string& column, const Json& new_value) const override;

  // SchemaPort
  std::vector<std::string> list_databases() override;
  DatabaseInfo get_database_info(const std::string& database) override;
  std::vector<TableListEntry> list_tables(const std::optional<std::string>& database,
                                          bool include_system) override;
  TableInfo get_table_info(const std::optional<std::string>& schema, const std::string& table) override;
  std::optional<std::int64_t> estimate_table_row_count(const std::optional<std::string>& schema,
                                                       const std::string& table) override;
  void create_database(const std::string& name,
                       const std::optional<std::map<std::string, std::string>>& options) override;
  void drop_database(const std::string& name) override;
  void switch_database(const std::string& database) override;
  std::string current_database() override;
  DatabaseSchema list_schema_objects(const std::string& database) override;
  std::vector<SchemaTable> load_schema(const std::string& database) override;
  std::vector<ColumnInfo> get_table_columns(const std::optional<std::string>& schema,
                                            const std::string& table) override;
  TableStructure get_table_structure(const std::optional<std::string>& schema,
                                     const std::string& table) override;
  std::string get_table_ddl(const std::optional<std::string>& schema, const std::string& table) override;
  std::string get_routine_ddl(const std::optional<std::string>& schema, const std::string& name,
                              const std::string& routine_type,
                              const std::optional<std::string>& signature) override;
  MetadataAnswer<std::string> get_primary_key_columns(const std::string& database,
                                                      const std::string& table) override;
  std::optional<TableProperties> get_table_properties(const std::optional<std::string>& schema,
                                                      const std::string& table) override;
  MetadataQueries metadata_queries() const override;
  StructureLogLabels structure_log_labels(const std::string& schema, const std::string& table) const override;
  std::optional<std::string> columns_query_sql(const std::string& schema,
                                               const std::string& table) const override;
  std::vector<ResultColumn> parse_column_row(QueryResult result) const override;

  // TransactionPort
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  bool is_in_transaction() override;

  // Shared with the worker thread and cancellers; tests shorten its cancel wait.
  const std::shared_ptr<OracleStatementRegistry>& statement_registry() const { return registry_; }

 protected:
  // Runs `use` on the connected worker's handle under the connection slot's lock, held until it
  // returns. CONN_008 "Not connected to database" when there is none.
  template <typename Use>
  auto with_worker(Use&& use) {
    std::lock_guard lock(slot_mutex_);
    if (!slot_) throw not_connected_error();
    return use(*slot_);
  }

  // The in-transaction flag: its lock is taken before the connection slot.
  std::mutex transaction_mutex_;
  bool in_transaction_ = false;  // guarded by transaction_mutex_

  // The cached current database (pluggable database) name.
  OracleDatabaseNameCache database_name_;

 private:
  // Who wrote the caller's statement about to be sent (see set_statement_source).
  OracleStatementOrigin origin() const;
  // One statement on the worker thread, its query id (when tracked) registered first.
  QueryResult run_query(const std::string& query, ParamList params,
                        std::optional<OracleQueryRegistration> registration, OracleStatementOrigin from);
  std::uint64_t run_execute(const std::string& query, ParamList params,
                            std::optional<OracleQueryRegistration> registration);
  // The catalogue reads' runner: this provider's execute_read, keeping the rows.
  OracleCatalogQuery catalog_query();

  ProviderConnectionConfig config_;
  std::shared_ptr<OracleClientRuntime> runtime_;
  OracleClientSettings client_;
  // The driver base directory, under which the TNS admin directory lives.
  std::optional<std::string> tns_base_dir_;
  std::shared_ptr<OracleStatementRegistry> registry_ = std::make_shared<OracleStatementRegistry>();

  // Who wrote the plain reads and writes that follow; the provider's own catalogue reads are the
  // core's whatever it says.
  std::atomic<StatementSource> statement_source_{StatementSource::User};

  mutable std::mutex slot_mutex_;
  std::atomic<bool> connected_{false};           // written under slot_mutex_
  std::optional<OracleWorkerHandle> slot_;       // guarded by slot_mutex_
  std::optional<SecretText> connection_string_;  // guarded by slot_mutex_; it may hold the password
};

std::unique_ptr<DatabaseProvider> make_oracle_provider(ProviderBuild build);

}  // namespace quillmere
