#pragma once

#include <memory>
#include <optional>
#include <string>

#include "domain/database/database_provider.h"
#include "domain/database/provider_connection_config.h"
#include "support/error/app_error.h"

struct sqlite3;

namespace quillmere {

class SqliteCancelGate;
class SqliteSessionWatch;
namespace sqlite {
struct RunContext;
}

// The provider for SQLite database files, over the SQLite C API. One connection per provider;
// every call is a blocking call on the caller's task pool thread, under the handle's lock, so
// calls never overlap. The one exception is the cancel gate (query_canceller), which the query
// tracker calls from another thread while a tracked statement runs here. SQLite has no server
// pool to share, so there is no shared clone: metadata reads run on this provider, locked.
class SqliteProvider final : public DatabaseProvider {
 public:
  // Only allocates: keeps the settings; nothing is opened until connect_with_config.
  explicit SqliteProvider(ProviderConnectionConfig config = {});
  ~SqliteProvider() override;

  // ConnectionPort. The connection string is "sqlite://" and the file's path (or the bare path).
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  void disconnect() override;
  bool is_connected() const override;
  void test_connection() override;
  bool ping() override;
  const ProviderConnectionConfig& config() const override;

  // QueryPort. A text of several statements runs as a script: each in turn, the result being the
  // last statement's, the parameters bound by position across them.
  QueryResult execute_read(const std::string& query, ParamList params) override;
  void execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                              const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id) override;
  std::uint64_t execute_write(const std::string& query, ParamList params) override;
  // The *_with_param_types forms bind each value as its column takes it back from the grid
  // (sqlite::params_for_columns): a blob cell's Base64 as the blob, an infinity's text as REAL.
  QueryResult execute_read_with_param_types(const std::string& query, ParamList params,
                                            const ParamDescriptors& descriptors) override;
  std::uint64_t execute_write_with_param_types(const std::string& query, ParamList params,
                                               const ParamDescriptors& descriptors) override;
  std::uint64_t execute_write_tracked_with_param_types(const std::optional<QueryId>& query_id,
                                                       const std::string& query, ParamList params,
                                                       const ParamDescriptors& descriptors) override;
  // EXPLAIN QUERY PLAN, in the format "planRows".
  ExplainResult explain(const std::string& query) override;
  QueryResult execute_read_with_pagination(const std::string& query, ParamList params, std::uint64_t limit,
                                           std::uint64_t offset) override;
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  CancelReport cancel_query(const QueryId& query_id) override;
  std::shared_ptr<QueryCanceller> query_canceller() const override;
  // The table commands' statements come from the shared builders in the SQLite style.
  std::string build_table_select(
      const std::optional<std::string>& schema, const std::string& table,
      const std::optional<std::vector<FilterCondition>>& filters,
      const std::optional<std::vector<std::string>>& columns,
      const std::optional<std::map<std::string, std::string>>& column_types) override;
  std::vector<std::string> truncate_table(const std::string& schema, const std::string& table,
                                          const TruncateOptions& options) override;
  // Runs the shared builder's one INSERT of every row: all go in, or none.
  std::uint64_t insert_rows(const std::optional<std::string>& schema, const std::string& table,
                            std::vector<Json> rows,
                            const std::optional<std::map<std::string, std::string>>& column_types) override;
  // Tables and views only; every other kind is refused with VALID_001.
  std::vector<std::string> drop_object(const std::string& schema, const std::string& name,
                                       DropObjectType type,
                                       const std::optional<std::string>& signature) override;

  // SchemaPort. A database is one of the connection's schemas: main (the opened file), temp and
  // attached files.
  std::vector<std::string> list_databases() override;
  DatabaseInfo get_database_info(const std::string& database) override;
  std::vector<TableListEntry> list_tables(const std::optional<std::string>& database,
                                          bool include_system) override;
  TableInfo get_table_info(const std::optional<std::string>& schema, const std::string& table) override;
  std::optional<std::int64_t> estimate_table_row_count(const std::optional<std::string>& schema,
                                                       const std::string& table) override;
  // A SQLite database is a file of its own: refused with RES_003.
  void create_database(const std::string& name,
                       const std::optional<std::map<std::string, std::string>>& options) override;
  void drop_database(const std::string& name) override;
  // Makes one of the connection's schemas the default of the calls that name none.
  void switch_database(const std::string& database) override;
  std::string current_database() override;
  DatabaseSchema list_schema_objects(const std::string& database) override;
  std::vector<SchemaTable> load_schema(const std::string& database) override;
  std::vector<ColumnInfo> get_table_columns(const std::optional<std::string>& schema,
                                            const std::string& table) override;
  // The declared types of the table's columns, which type the values bound for them.
  MetadataAnswer<ColumnDescriptor> load_column_descriptors(const std::string& database,
                                                           const std::string& table) override;
  TableStructure get_table_structure(const std::optional<std::string>& schema,
                                     const std::string& table) override;
  std::string get_table_ddl(const std::optional<std::string>& schema, const std::string& table) override;
  // SQLite has no stored routines: refused with RES_003.
  std::string get_routine_ddl(const std::optional<std::string>& schema, const std::string& name,
                              const std::string& routine_type,
                              const std::optional<std::string>& signature) override;
  std::optional<TableProperties> get_table_properties(const std::optional<std::string>& schema,
                                                      const std::string& table) override;
  // A cell holding a blob is shown as its bytes' Base64 text: a text that reads as Base64 is
  // saved into such a cell as those bytes, into any other cell as the text (see
  // sqlite_cell_update.cpp).
  UpdateCellStatement build_update_cell_sql(const std::string& table,
                                            const std::vector<std::string>& key_columns, const Json& row_key,
                                            const std::string& column, const Json& new_value) const override;

  // TransactionPort: BEGIN DEFERRED, COMMIT, ROLLBACK. The open state is SQLite's own, so a
  // transaction that a statement began, or that an interrupt rolled back, is seen as it is.
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  bool is_in_transaction() override;

 private:
  // The open connection; throws CONN_008 when there is none.
  sqlite3* db() const;
  std::string schema_for(const std::optional<std::string>& name) const;
  // How a user's statement runs: with the cancel gate (or none) and the connection's caps.
  sqlite::RunContext user_context(SqliteCancelGate* gate, AppErrorKind kind) const;
  // Replaces the connection when a user's statement changed its state and no transaction is
  // open; closes it when a fresh one cannot be opened. Never throws.
  void reset_session() noexcept;
  class UserCall;

  ProviderConnectionConfig config_;
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::shared_ptr<SqliteCancelGate> gate_;
  std::unique_ptr<SqliteSessionWatch> session_;
  std::string current_schema_ = "main";
};

struct ProviderBuild;
// The factory's constructor of the engine.
std::unique_ptr<DatabaseProvider> make_sqlite_provider(ProviderBuild build);

}  // namespace quillmere
