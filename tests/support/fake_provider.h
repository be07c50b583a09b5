#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/database/cancel_report.h"
#include "domain/database/column_descriptor.h"
#include "domain/database/database_provider.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/provider_registry.h"
#include "support/error/app_error.h"

namespace quillmere::testing {

// What a FakeProvider answers, scripted by a test and shared with every fake built from it (the
// factory and the pool may build several). All members are guarded by `mutex`; use the helpers,
// or lock it yourself to change several at once. A test double for framework logic (pool,
// tracker, builders), never a stand-in for a real database.
struct FakeProviderScript {
  std::mutex mutex;
  std::condition_variable changed;

  // connect / connect_with_config: wait, then throw `connect_error` when set.
  std::chrono::milliseconds connect_delay{0};
  std::optional<AppError> connect_error;

  // ping: each call takes the next scripted answer (true, false or an error), or
  // `ping_default` once the queue is empty, after `ping_delay`.
  std::deque<std::variant<bool, AppError>> ping_results;
  bool ping_default = true;
  std::chrono::milliseconds ping_delay{0};

  // Reads answer `read_result` (or `read_error`); writes `write_count` (or `write_error`). With
  // `block_statements` set, a statement waits until release_statements(), or until its query id
  // is cancelled, when it throws QUERY_002.
  QueryResult read_result;
  std::optional<AppError> read_error;
  std::uint64_t write_count = 0;
  std::optional<AppError> write_error;
  bool block_statements = false;

  // cancel_query and the canceller: the next scripted answer, or {requested, true, false}.
  std::deque<std::variant<CancelReport, AppError>> cancel_results;
  // Hand out a QueryCanceller (like SQLite and Oracle) instead of cancelling under the lock.
  bool offers_canceller = false;

  // clone_shared answers a new FakeProvider on this script (like the engines with a shared pool).
  bool offers_clone = false;

  // The transaction slot; begin on an open one throws TX_001 like an engine would refuse.
  bool in_transaction = false;
  std::optional<AppError> transaction_error;

  // Metadata loads: the answer, or `metadata_error`.
  MetadataAnswer<ColumnDescriptor> column_descriptors = MetadataAnswer<ColumnDescriptor>::unsupported();
  MetadataAnswer<std::string> primary_key = MetadataAnswer<std::string>::unsupported();
  std::optional<AppError> metadata_error;

  // What happened, in order: "connect <url>", "disconnect", "ping", "read <sql>", "write <sql>",
  // "cancel <id>", "begin", "commit", "rollback", "clone", "columns <db>.<table>",
  // "primary_key <db>.<table>".
  std::vector<std::string> calls;
  // Query ids whose statement is running (tracked and blocked).
  std::vector<std::string> running;
  std::vector<std::string> cancelled;
  int live_providers = 0;

  void release_statements();
  std::vector<std::string> calls_snapshot();
  // Waits (bounded) until a statement with this id runs; false on time-out.
  bool wait_until_running(const std::string& query_id, std::chrono::milliseconds limit);
};

class FakeProvider : public DatabaseProvider {
 public:
  explicit FakeProvider(std::shared_ptr<FakeProviderScript> script,
                        ProviderEngine engine = ProviderEngine::Postgres);
  ~FakeProvider() override;

  const std::shared_ptr<FakeProviderScript>& script() const { return script_; }

  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  void disconnect() override;
  bool is_connected() const override;
  void test_connection() override;
  bool ping() override;
  const ProviderConnectionConfig& config() const override { return config_; }

  QueryResult execute_read(const std::string& query, ParamList params) override;
  std::uint64_t execute_write(const std::string& query, ParamList params) override;
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  QueryResult execute_read_with_pagination(const std::string& query, ParamList params, std::uint64_t limit,
                                           std::uint64_t offset) override;
  CancelReport cancel_query(const QueryId& query_id) override;
  std::shared_ptr<QueryCanceller> query_canceller() const override;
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
  std::vector<ColumnInfo> get_table_columns(const std::optional<std::string>& schema,
                                            const std::string& table) override;
  MetadataAnswer<ColumnDescriptor> load_column_descriptors(const std::string& database,
                                                           const std::string& table) override;
  MetadataAnswer<std::string> get_primary_key_columns(const std::string& database,
                                                      const std::string& table) override;
  TableStructure get_table_structure(const std::optional<std::string>& schema,
                                     const std::string& table) override;
  std::string get_table_ddl(const std::optional<std::string>& schema, const std::string& table) override;
  std::string get_routine_ddl(const std::optional<std::string>& schema, const std::string& name,
                              const std::string& routine_type,
                              const std::optional<std::string>& signature) override;

  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  bool is_in_transaction() override;

  std::unique_ptr<DatabaseProvider> clone_shared() override;

 private:
  QueryResult execute_read_tracked_or_not(const std::string& query, const std::optional<QueryId>& query_id);
  // Runs one statement under the script: records it, blocks when asked to, throws `error`.
  void run_statement(const std::string& call, const std::optional<QueryId>& query_id,
                     const std::optional<AppError>& error);

  std::shared_ptr<FakeProviderScript> script_;
  ProviderConnectionConfig config_;
  bool connected_ = false;
  std::string database_;
};

// A factory registration that builds FakeProviders from one script.
ProviderRegistration fake_provider_registration(DatabaseType type, std::shared_ptr<FakeProviderScript> script,
                                                ProviderEngine engine = ProviderEngine::Postgres);

}  // namespace quillmere::testing
