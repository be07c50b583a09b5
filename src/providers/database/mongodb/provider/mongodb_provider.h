#pragma once

#include <memory>
#include <optional>
#include <string>

#include "domain/database/database_provider.h"
#include "domain/database/provider_connection_config.h"

namespace quillmere {

class MongoClientPool;
class MongoOperationScope;
class MongoQueryCanceller;
struct MongoLink;
struct MongoTransactionSlot;

// The provider of MongoDB over libmongoc. Commands typed in the editor are parsed by the
// shell-command language and sent as database command documents. One driver pool per connect,
// shared with the record's clones (each with its own transaction slot) and with every client lent
// from it, so lent clients and an open transaction's session outlive a reconnect.
//
// Thread use: one caller at a time (the handle lock); clones run beside it on other threads. The
// only lock of the record is its transaction slot, held by a command for as long as it runs while
// a transaction is open.
class MongoDbProvider final : public DatabaseProvider {
 public:
  // Only allocates: keeps the settings; nothing is contacted until connect_with_config.
  explicit MongoDbProvider(ProviderConnectionConfig config = {});
  ~MongoDbProvider() override;

  // ConnectionPort. The connection string is a mongodb:// or mongodb+srv:// one; its path names
  // the database ("test" without one). The pool's connect time-out is the configuration's acquire
  // time-out and its size the maximum connections.
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  // Aborts an open transaction (outcome ignored), then drops the pool reference.
  void disconnect() override;
  bool is_connected() const override;
  // ping; throws CONN_011 when it fails.
  void test_connection() override;
  bool ping() override;
  const ProviderConnectionConfig& config() const override { return config_; }

  // QueryPort: statements are shell commands. The user's statements wait for a reply to begin for
  // as long as it takes (a cancel ends the wait); a reply that has begun and then stalls ends
  // after the server reply deadline.
  StatementFacts statement_facts(const std::string& sql, const RecognisedSql& recognised) const override;
  bool has_row_limit(const std::string& sql) const override;
  QueryResult execute_read(const std::string& query, ParamList params) override;
  // A read the core wrote (a page of a collection) gets the core's limits: its whole reply,
  // first byte included, ends at the server reply deadline.
  void set_statement_source(StatementSource source) override;
  // Relaxed Extended JSON cells, one chunk per server batch.
  void execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                              const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id) override;
  // Canonical cells, the columns of the field union, a growing batch size, at most 10000 rows.
  void execute_open_table_stream(const std::string& query, ParamList params, std::size_t chunk_size,
                                 const ChunkCallback& on_chunk,
                                 const std::optional<QueryId>& query_id) override;
  std::uint64_t execute_write(const std::string& query, ParamList params) override;
  ExplainResult explain(const std::string& query) override;
  ExplainResult explain_analyze(const std::string& query) override;
  QueryResult execute_read_with_pagination(const std::string& query, ParamList params, std::uint64_t limit,
                                           std::uint64_t offset) override;
  // The user's statements, stoppable by query id while they run.
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  // Through query_canceller: the running operation's reads end (QUERY_002) and the connection
  // they were on is closed; the server may finish what it had started.
  CancelReport cancel_query(const QueryId& query_id) override;
  std::shared_ptr<QueryCanceller> query_canceller() const override;
  std::string build_table_select(
      const std::optional<std::string>& schema, const std::string& table,
      const std::optional<std::vector<FilterCondition>>& filters,
      const std::optional<std::vector<std::string>>& columns,
      const std::optional<std::map<std::string, std::string>>& column_types) override;
  std::vector<std::string> truncate_table(const std::string& schema, const std::string& table,
                                          const TruncateOptions& options) override;
  // One insertMany of every row.
  std::uint64_t insert_rows(const std::optional<std::string>& schema, const std::string& table,
                            std::vector<Json> rows,
                            const std::optional<std::map<std::string, std::string>>& column_types) override;
  std::vector<std::string> drop_object(const std::string& schema, const std::string& name,
                                       DropObjectType type,
                                       const std::optional<std::string>& signature) override;
  // An updateOne by _id; the key columns are not used.
  UpdateCellStatement build_update_cell_sql(const std::string& table,
                                            const std::vector<std::string>& key_columns, const Json& row_key,
                                            const std::string& column, const Json& new_value) const override;

  // SchemaPort
  std::vector<std::string> list_databases() override;
  DatabaseInfo get_database_info(const std::string& database) override;
  // The browse and metadata reads are the core's own: each wait for the server ends after the
  // server reply deadline (CONN_011 naming it).
  std::vector<TableListEntry> list_tables(const std::optional<std::string>& database,
                                          bool include_system) override;
  std::vector<TableListEntry> list_tables_tracked(const QueryId& query_id,
                                                  const std::optional<std::string>& database,
                                                  bool include_system) override;
  TableInfo get_table_info(const std::optional<std::string>& schema, const std::string& table) override;
  std::optional<std::int64_t> estimate_table_row_count(const std::optional<std::string>& schema,
                                                       const std::string& table) override;
  // Creates the database's first collection ("initial_collection", else "init"; capped with
  // "capped": "true", "size" and "max").
  void create_database(const std::string& name,
                       const std::optional<std::map<std::string, std::string>>& options) override;
  void drop_database(const std::string& name) override;
  // Moves every collection, then drops the old database. Refuses (VALID_001) equal names and an
  // old database holding "system." collections, which the drop would lose.
  void rename_database(const std::string& old_name, const std::string& new_name) override;
  // Nothing is sent; the name is not checked.
  void switch_database(const std::string& database) override;
  std::string current_database() override;
  DatabaseSchema list_schema_objects(const std::string& database) override;
  std::vector<SchemaTable> load_schema(const std::string& database) override;
  // Always empty: collections have no declared columns.
  std::vector<ColumnInfo> get_table_columns(const std::optional<std::string>& schema,
                                            const std::string& table) override;
  MetadataAnswer<std::string> get_primary_key_columns(const std::string& database,
                                                      const std::string& table) override;
  // Indexes, the estimated count and a sample of at most 100 documents.
  TableStructure get_table_structure(const std::optional<std::string>& schema,
                                     const std::string& table) override;
  // Both refused (RES_003) without any traffic.
  std::string get_table_ddl(const std::optional<std::string>& schema, const std::string& table) override;
  std::string get_routine_ddl(const std::optional<std::string>& schema, const std::string& name,
                              const std::string& routine_type,
                              const std::optional<std::string>& signature) override;
  StructureLogLabels structure_log_labels(const std::string& schema, const std::string& table) const override;

  // TransactionPort
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  bool is_in_transaction() override;

  // True when the deployment answered hello as a replica-set member or a router.
  bool supports_transactions() const override { return transactions_supported_; }
  std::unique_ptr<DatabaseProvider> clone_shared() override;
  // A clone whose commands name `database`; nothing is sent.
  std::unique_ptr<DatabaseProvider> clone_in_database(const std::string& database) override;

 private:
  MongoLink link() const;
  // The current database; CONN_008 "No database selected" while not connected.
  const std::string& require_database() const;
  std::shared_ptr<MongoClientPool> require_pool() const;
  void end_transaction(bool commit);
  void stream(const std::string& query, std::size_t chunk_size, bool open_table,
              const ChunkCallback& on_chunk);
  // The read limits of the core's own commands, and of the user's statements.
  // The limits of the core's own commands and of the user's. A result kept whole is held to the
  // connection's result cap, counted over the operation's replies; a streamed one hands its pages
  // on and is not.
  MongoOperationScope core_scope(const std::optional<QueryId>& query_id = std::nullopt,
                                 bool streamed = false) const;
  // The core's limits while the statement source is the core's.
  MongoOperationScope user_scope(const std::optional<QueryId>& query_id, bool streamed = false) const;
  std::optional<std::uint64_t> result_cap(bool streamed) const;

  ProviderConnectionConfig config_;
  // The database commands run on: its name, and whether it is open (while connected).
  std::optional<std::string> database_name_;
  bool database_open_ = false;
  std::shared_ptr<MongoClientPool> pool_;
  std::shared_ptr<MongoTransactionSlot> slot_;
  bool transactions_supported_ = false;
  // Shared with the record's clones and handed to the pool.
  std::shared_ptr<MongoQueryCanceller> canceller_;
  StatementSource statement_source_ = StatementSource::User;
};

}  // namespace quillmere
