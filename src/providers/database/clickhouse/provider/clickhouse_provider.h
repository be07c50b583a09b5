#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/database/database_provider.h"
#include "domain/database/provider_connection_config.h"
#include "support/crypto/secret_text.h"

namespace quillmere {

struct ClickHouseTransport;
struct ClickHouseRequest;
class ClickHouseRunningQueries;
class ClickHouseQueryCanceller;

// The provider of ClickHouse over its HTTP interface. There is no server session: every
// statement is one POST, parameters are written into the text as literals, and "connected" means
// that the connection string was accepted and "SELECT 1" succeeded with its settings.
//
// Thread use: one caller at a time (the handle lock). The transport is immutable and shared with
// clones and the running-query registry, so the query canceller sends its KILL QUERY from other
// threads while a tracked statement holds the lock.
class ClickHouseProvider : public DatabaseProvider {
 public:
  explicit ClickHouseProvider(ProviderConnectionConfig config);
  ~ClickHouseProvider() override;

  // ConnectionPort
  // CONN_001 for a malformed string or a failed handshake; the previous connection then stays.
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  void disconnect() override;
  bool is_connected() const override;
  // CONN_008 when not connected, else the request's error.
  void test_connection() override;
  bool ping() override;
  const ProviderConnectionConfig& config() const override { return config_; }

  // QueryPort
  QueryResult execute_read(const std::string& query, ParamList params) override;
  // Streams in the line-per-row format; statements that name their own format or a stream
  // setting, and servers that refuse the stream settings (remembered until the next connect),
  // get one JSONCompact read handed over as one chunk.
  void execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                              const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id) override;
  // The same stream without row keys in its chunks: the open-table path makes the keys of the
  // columns it shows, so keys made here per row would only be dropped.
  void execute_open_table_stream(const std::string& query, ParamList params, std::size_t chunk_size,
                                 const ChunkCallback& on_chunk,
                                 const std::optional<QueryId>& query_id) override;
  // Plain UPDATE and DELETE are rewritten into ClickHouse's mutation forms first. The HTTP
  // interface reports no affected rows: always 0.
  std::uint64_t execute_write(const std::string& query, ParamList params) override;
  ExplainResult explain(const std::string& query) override;
  ExplainResult explain_analyze(const std::string& query) override;
  QueryResult execute_read_with_pagination(const std::string& query, ParamList params, std::uint64_t limit,
                                           std::uint64_t offset) override;
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  CancelReport cancel_query(const QueryId& query_id) override;
  // A read the core wrote (a page of a table, a listing) is bounded, its first byte included, by
  // the server reply deadline; a user's waits as long as the server computes.
  void set_statement_source(StatementSource source) override;
  std::shared_ptr<QueryCanceller> query_canceller() const override;
  std::string build_table_select(
      const std::optional<std::string>& schema, const std::string& table,
      const std::optional<std::vector<FilterCondition>>& filters,
      const std::optional<std::vector<std::string>>& columns,
      const std::optional<std::map<std::string, std::string>>& column_types) override;
  std::vector<std::string> truncate_table(const std::string& schema, const std::string& table,
                                          const TruncateOptions& options) override;
  // One INSERT ... FORMAT JSONEachRow with the rows in its body.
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
  // Connects to the other database with the stored settings first; a failure leaves the current
  // connection in use.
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
  std::optional<TableProperties> get_table_properties(const std::optional<std::string>& schema,
                                                      const std::string& table) override;
  MetadataQueries metadata_queries() const override;
  StructureLogLabels structure_log_labels(const std::string& schema, const std::string& table) const override;
  std::optional<std::string> columns_query_sql(const std::string& schema,
                                               const std::string& table) const override;
  std::vector<ResultColumn> parse_column_row(QueryResult result) const override;

  // TransactionPort: ClickHouse has none (RES_003).
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  bool is_in_transaction() override;

  // Shares the transport and the running queries; null while not connected.
  std::unique_ptr<DatabaseProvider> clone_shared() override;

  // Settings that every statement request of this provider object carries until they are set
  // again, each in place of a setting of the same name (the assistant's tools run with readonly=2
  // and a time limit so). Neither the canceller's KILL QUERY nor a clone carries them. The caller
  // holds the provider lock.
  void set_statement_settings(std::vector<std::pair<std::string, std::string>> settings);
  // Whether the user may change settings on a request: false under a profile of readonly=1,
  // where the server refuses any request that names one. Read as the core's own request, so
  // bounded by the server reply deadline; remembered until the next connect (clones share it).
  bool may_change_settings();

 private:
  // The transport, or CONN_008 "Not connected to ClickHouse".
  std::shared_ptr<const ClickHouseTransport> require_transport() const;
  // `request` with the statement settings merged into its own.
  ClickHouseRequest with_statement_settings(ClickHouseRequest request) const;
  // The request's body; with a query id the statement is registered for cancel_query meanwhile.
  std::string send(const ClickHouseRequest& request);
  QueryResult read(const std::string& bound, const std::optional<QueryId>& query_id);
  // execute_read_streaming, its chunks with row keys or without.
  void stream_read(const std::string& query, const ParamList& params, std::size_t chunk_size,
                   const ChunkCallback& on_chunk, const std::optional<QueryId>& query_id, bool row_keys);
  std::uint64_t write(const std::optional<QueryId>& query_id, const std::string& query,
                      const ParamList& params);
  ExplainResult run_explain(const std::string& query, const char* prefix);
  // The first value of every row of a JSONCompact read, as text; empty texts dropped.
  std::vector<std::string> query_first_column_texts(const std::string& sql);
  // The database argument when given and not empty, else the connection's, else "default".
  std::string database_or_default(const std::optional<std::string>& database) const;
  std::pair<std::string, std::string> resolve_table_target(const std::optional<std::string>& database,
                                                           const std::string& table) const;
  std::string columns_query(const std::string& database, const std::string& table) const;
  // The reads behind get_table_columns and get_table_properties, for a resolved name.
  std::vector<ColumnInfo> columns_of(const std::string& database, const std::string& name);
  std::optional<TableProperties> properties_of(const std::string& database, const std::string& name);

  ProviderConnectionConfig config_;
  std::shared_ptr<const ClickHouseTransport> transport_;
  std::optional<SecretText> connection_string_;  // it may hold the password
  std::optional<std::string> current_database_;
  std::shared_ptr<ClickHouseRunningQueries> running_;
  std::shared_ptr<ClickHouseQueryCanceller> canceller_;
  std::vector<std::pair<std::string, std::string>> statement_settings_;
  std::optional<bool> may_change_settings_;
  StatementSource statement_source_ = StatementSource::User;
};

}  // namespace quillmere
