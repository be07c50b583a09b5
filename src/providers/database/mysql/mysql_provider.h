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
#include "providers/database/mysql/my_pool.h"
#include "providers/database/runtime/idle_probe.h"
#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"

namespace quillmere {

struct MyConnectOptions;
class MyConnection;
class MyQueryCanceller;
struct MyCancelTarget;
struct MyTransactionSlot;
struct MyOutcome;

// The provider of MySQL and MariaDB over Connector/C, with a client pool of its own (Connector/C
// has none). Statements run on the open transaction's held connection while there is one,
// otherwise on the pool. A clone (clone_shared) shares the pool, the running-query registry and
// the idle-probe threshold, and has its own empty transaction slot.
//
// The connection's current database is one value kept here (set by the connect, by
// switch_database and by a pooled statement that changes it, such as USE); every pooled
// connection is put into it before it runs a statement. An open transaction's connection keeps
// its own until the transaction ends. A pooled connection that ran a caller's statement is
// reset before it goes back to the pool (see MyConnection::reset), on every way out, so no
// session state reaches the next borrower; one that cannot be reset is closed.
//
// Thread use: one caller at a time (the handle lock); the query canceller runs on other threads
// while a tracked statement runs, and sends KILL QUERY on another pooled connection.
class MysqlProvider : public DatabaseProvider {
 public:
  explicit MysqlProvider(ProviderConnectionConfig config);
  ~MysqlProvider() override;

  // Set by the factory right after construction: only the display name differs.
  void set_mariadb(bool mariadb) { mariadb_ = mariadb; }

  // ConnectionPort
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  void disconnect() override;
  bool is_connected() const override;
  void test_connection() override;
  bool ping() override;
  const ProviderConnectionConfig& config() const override { return config_; }

  // QueryPort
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
  // Names the table's database: the one a qualified name ("db.t") gives, else the current one,
  // so the statement never depends on the session it runs in.
  UpdateCellStatement build_update_cell_sql(const std::string& table,
                                            const std::vector<std::string>& key_columns, const Json& row_key,
                                            const std::string& column, const Json& new_value) const override;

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
  // Creates the new database with the old one's character set and collation, moves every table
  // in one RENAME TABLE, drops the old one only when it is then empty. Refuses up front (VALID_001)
  // a database holding views, routines, triggers or events, which RENAME TABLE cannot move.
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
  // RES_001 when no table or view has that name (for the DDL as well).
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

 private:
  std::shared_ptr<MyPool> require_pool() const;
  std::shared_ptr<MyPool> current_pool() const;
  // Who wrote a statement: the provider itself (a catalogue read: every wait bounded, no session
  // state left) or a caller (anything: reset afterwards, its first wait unbounded unless the
  // statement source says the core wrote it).
  enum class Origin { Provider, Caller };
  // Runs `run(conn, bound, kill)` on the held transaction connection (its slot locked meanwhile)
  // or on a pooled one in the current database, registered under `query_id` for cancel while it
  // runs. A statement stopped part way (a consumer's error, a cancel) has its query killed; its
  // connection is closed. A caller's statement that leaves a pooled session inside a
  // transaction is rolled back and refused (QUERY_001): its writes would be lost unseen.
  template <typename Run>
  auto on_connection(const std::optional<QueryId>& query_id, Origin origin, Run run);
  // `schema` when given, else the connection's current database (none when it has none): what
  // a structure read names, rather than relying on the session it runs in.
  std::optional<std::string> named_or_current(const std::optional<std::string>& schema);
  // The current database, and its change by a statement.
  std::optional<std::string> database() const;
  void note_database(const std::optional<std::string>& database);
  // The options of a new connection: the connection string's, in the database switched to.
  MyConnectOptions connect_options() const;
  // A catalogue read with its values bound, registered for cancel under `query_id` when given;
  // throws MyClientFailure.
  QueryResult fetch(const std::string& query, const ParamList& params,
                    const std::optional<QueryId>& query_id = std::nullopt);
  QueryResult read(const std::string& query, const ParamList& params, const ParamDescriptors* descriptors,
                   const std::optional<QueryId>& query_id);
  std::uint64_t write(const std::string& query, const ParamList& params, const ParamDescriptors* descriptors,
                      const std::optional<QueryId>& query_id);
  // A page of `statement` from its `wrapped` form (wrap_paged_query); the columns that are not
  // columns of one source table are marked detached. A statement that cannot be wrapped (two
  // columns of one name) is read itself, the rows around the page dropped.
  QueryResult read_page(const std::optional<QueryId>& query_id, const std::string& statement,
                        const std::string& wrapped, const ParamList& params, std::uint64_t limit,
                        std::uint64_t offset);
  ExplainResult run_explain(const std::string& query, bool analyze);
  // Runs `query` in a transaction that is then rolled back (after a savepoint, rolled back to,
  // inside an open transaction).
  QueryResult read_rolled_back(const std::string& query);
  void end_transaction(const char* statement, AppErrorKind failure_kind, const char* failure_text);

  mutable std::mutex state_mutex_;
  std::optional<SecretText> connection_string_;  // guarded by state_mutex_; it may hold the password
  std::optional<std::string> database_;          // guarded by state_mutex_: the current database
  ProviderConnectionConfig config_;
  std::shared_ptr<MyTransactionSlot> transaction_;
  std::shared_ptr<MyCancelTarget> target_;
  std::shared_ptr<MyQueryCanceller> canceller_;
  IdleProbeThreshold idle_probe_threshold_ms_;
  bool mariadb_ = false;
  // Who wrote the caller's statements that follow (see set_statement_source): the core's own (a
  // row page, a cell edit) wait at most the reply deadline from their first byte on, as the
  // provider's catalogue reads do.
  std::atomic<StatementSource> statement_source_{StatementSource::User};
};

}  // namespace quillmere
