#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/database_provider.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/redis_extension.h"
#include "providers/database/redis/resp/resp_encoder.h"
#include "providers/database/redis/resp/resp_value.h"

namespace quillmere {

class RedisClient;
class RedisConnection;
struct RedisRunningStatement;
class RedisQueryCanceller;

// The provider for Redis, over our own RESP client. One connection per provider, shared by every
// operation under its lock (a subscription opens one of its own). A database is a logical
// database ("db3"), a table a key. Writes made while a transaction is open are queued here and
// sent as one MULTI/EXEC block at commit. The provider is also its own RedisExtension.
//
// Threads: the ConnectionPort contract; every operation holds the connection lock from its first
// command to its last reply, so one operation's commands run back to back. The query canceller
// runs on other threads without that lock. A connection that failed (dropped, a broken reply, a
// timeout, a cancel) is replaced by a fresh one at the next operation.
class RedisProvider final : public DatabaseProvider, public RedisExtension {
 public:
  explicit RedisProvider(ProviderConnectionConfig config = {});
  ~RedisProvider() override;

  // ConnectionPort.
  void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) override;
  void disconnect() override;
  bool is_connected() const override;
  void test_connection() override;
  bool ping() override;
  const ProviderConnectionConfig& config() const override;
  std::shared_ptr<QueryCanceller> query_canceller() const override;

  // QueryPort. A statement is one console line; the editor's lines run in the provider's
  // database (set by connect, switch_database or a SELECT line).
  StatementFacts statement_facts(const std::string& sql, const RecognisedSql& recognised) const override;
  QueryResult execute_read(const std::string& query, ParamList params) override;
  std::uint64_t execute_write(const std::string& query, ParamList params) override;
  // The plain read or write, stoppable by the query canceller while it runs.
  QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                   ParamList params) override;
  std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id, const std::string& query,
                                      ParamList params) override;
  QueryResult execute_read_with_pagination(const std::string& query, ParamList params, std::uint64_t limit,
                                           std::uint64_t offset) override;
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
  // HSET key field value for a text row key, else SET key value; non-text values as compact JSON.
  UpdateCellStatement build_update_cell_sql(const std::string& table,
                                            const std::vector<std::string>& key_columns, const Json& row_key,
                                            const std::string& column, const Json& new_value) const override;

  // SchemaPort.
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
  MetadataAnswer<std::string> get_primary_key_columns(const std::string& database,
                                                      const std::string& table) override;
  TableStructure get_table_structure(const std::optional<std::string>& schema,
                                     const std::string& table) override;
  std::string get_table_ddl(const std::optional<std::string>& schema, const std::string& table) override;
  std::string get_routine_ddl(const std::optional<std::string>& schema, const std::string& name,
                              const std::string& routine_type,
                              const std::optional<std::string>& signature) override;
  StructureLogLabels structure_log_labels(const std::string& schema, const std::string& table) const override;

  // TransactionPort: client-side MULTI/EXEC.
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  bool is_in_transaction() override;

  RedisExtension* as_redis_extension() override;

  // RedisExtension.
  RedisKeyPage scan_keys_paged(const std::string& database, const std::string& pattern, std::uint64_t cursor,
                               std::uint64_t count,
                               const std::optional<QueryId>& query_id = std::nullopt) override;
  std::unique_ptr<PubSubJob> subscribe(const std::string& connection_id,
                                       const std::vector<std::string>& channels,
                                       const std::vector<std::string>& patterns) override;
  std::int64_t publish(const std::string& channel, const std::string& message) override;
  QueryResult console_exec(const std::string& database, const std::string& command, const ParamList& params,
                           std::optional<std::pair<std::uint64_t, std::uint64_t>> paging,
                           const std::optional<QueryId>& query_id = std::nullopt) override;
  RedisElementPage<RedisHashEntry> hscan_paged(const std::string& database, const std::string& key,
                                               std::uint64_t cursor, std::uint64_t count) override;
  RedisElementPage<RedisListItem> lrange_paged(const std::string& database, const std::string& key,
                                               std::uint64_t offset, std::uint64_t count) override;
  RedisElementPage<std::string> sscan_paged(const std::string& database, const std::string& key,
                                            std::uint64_t cursor, std::uint64_t count) override;
  RedisElementPage<RedisZsetEntry> zrange_paged(const std::string& database, const std::string& key,
                                                std::uint64_t offset, std::uint64_t count) override;
  RedisStreamPage xrevrange_paged(const std::string& database, const std::string& key,
                                  const std::optional<std::string>& cursor, std::uint64_t count) override;
  void create_key(const std::string& database, const std::string& key, const CreateRedisKeyPayload& payload,
                  std::optional<std::uint64_t> ttl_seconds) override;
  void set_ttl(const std::string& database, const std::string& key,
               std::optional<std::uint64_t> ttl_seconds) override;
  void rename_key(const std::string& database, const std::string& old_key,
                  const std::string& new_key) override;
  void delete_key(const std::string& database, const std::string& key) override;
  void flush_database(const std::string& database) override;
  RedisKeyValue read_key(const std::string& database, const std::string& key, std::size_t max_bytes) override;
  void hset_field(const std::string& database, const std::string& key, const std::string& field,
                  const std::string& value) override;
  void hdel_field(const std::string& database, const std::string& key, const std::string& field) override;
  void sadd(const std::string& database, const std::string& key, const std::string& member) override;
  void srem(const std::string& database, const std::string& key, const std::string& member) override;
  void zadd(const std::string& database, const std::string& key, const std::string& member,
            double score) override;
  void zrem(const std::string& database, const std::string& key, const std::string& member) override;
  void lset_at(const std::string& database, const std::string& key, std::int64_t index,
               const std::string& value) override;
  void lpush(const std::string& database, const std::string& key, const std::string& value) override;
  void rpush(const std::string& database, const std::string& key, const std::string& value) override;
  void lpop(const std::string& database, const std::string& key) override;
  void rpop(const std::string& database, const std::string& key) override;
  void set_string(const std::string& database, const std::string& key, const std::string& value) override;
  std::string xadd(const std::string& database, const std::string& key,
                   const std::vector<RedisFieldPair>& fields) override;
  void xdel(const std::string& database, const std::string& key, const std::string& id) override;

 private:
  // The connection and the database it has selected last, under one lock.
  struct Link;
  // One operation's hold on the connection: the lock, taken by the prologue, released at the end.
  class Lease {
   public:
    explicit Lease(std::shared_ptr<Link> link);
    // Waits at most `bound` for the connection; QUERY_001 naming the busy console when it passes.
    Lease(std::shared_ptr<Link> link, std::chrono::milliseconds bound);
    ~Lease();
    Lease(Lease&&) noexcept;
    // The open connection; a failed one is first replaced by a fresh connection (throws
    // RedisClientError when that cannot be made).
    RedisConnection& connection();
    // The database the connection sits in (none when a command may have moved it).
    std::optional<std::uint64_t>& selected();
    // The console has sent MULTI and not yet EXEC or DISCARD: the server queues every command.
    bool& queuing();

    std::shared_ptr<Link> link_;
    std::unique_lock<std::timed_mutex> lock_;
  };

  // Who takes the connection: the console's own lines may run inside a MULTI the console opened;
  // every other operation is refused meanwhile, since the server would only queue its commands.
  enum class Use : std::uint8_t { Console, Operation };

 private:
  // The prologue: CONN_008 without a connection, QUERY_001 for an operation while the console
  // holds a MULTI open, else the held connection.
  Lease lease(Use use = Use::Operation) const;
  // The prologue and the operation's own database (`select_database`).
  Lease lease_in(const std::string& database, Use use = Use::Operation) const;
  // The prologue, then the provider's database when a key-browser call moved the connection.
  Lease lease_in_current(Use use = Use::Operation) const;
  // Selects `number` unless the connection sits there already; inside a console MULTI, where a
  // SELECT would only be queued, another database is refused.
  static void ensure_selected(Lease& held, std::uint64_t number);
  // One console line on the held connection, answering the raw reply (an error reply throws
  // RedisClientError(Server)); notes where a SELECT moved the connection and whether a MULTI is
  // open, and an editor SELECT (`editor`) becomes the provider's database. The line waits for its
  // reply to begin as long as it needs (a blocking command its own timeout and the reply deadline;
  // the statement timeout when one is set); the line's query id, when given, lets the query
  // canceller stop it.
  RespValue run_line(Lease& lease, const std::string& text, const ParamList& params, bool editor,
                     const std::optional<QueryId>& query_id);
  // The editor's read and write of one line in the provider's database (a write while a client
  // transaction is open is queued), with or without a query id.
  QueryResult read_line(const std::string& query, ParamList params, const std::optional<QueryId>& query_id);
  std::uint64_t write_line(const std::string& query, ParamList params,
                           const std::optional<QueryId>& query_id);
  // The two key-listing pseudo-commands, or none for any other line.
  std::optional<QueryResult> run_pseudo_command(Lease& lease, const std::string& text);
  // On a read-only connection, QUERY_010 for a command that is not a read by the command table
  // (scripts other than their _RO forms included), before anything is sent. Every command built
  // from the caller's text or asked for by an editing call passes here.
  void refuse_on_read_only(const RespCommand& command) const;
  // A simple editing command; failures are QUERY_001 "Redis command failed: {}".
  RespValue edit(const std::string& database, const RespCommand& command);

  ProviderConnectionConfig config_;
  // The line running under a query id, shared with the canceller.
  std::shared_ptr<RedisRunningStatement> running_;
  std::shared_ptr<RedisQueryCanceller> canceller_;
  // Guards the two pointers below (the pool serialises callers; the heartbeat may not).
  mutable std::mutex state_mutex_;
  std::shared_ptr<const RedisClient> client_;
  std::shared_ptr<Link> link_;
  // The provider's database; -1 before the first connect.
  std::atomic<int> current_database_{-1};

  std::mutex transaction_flag_mutex_;
  bool in_transaction_ = false;
  std::mutex transaction_queue_mutex_;
  // Each queued line's words as the console reads them.
  std::vector<RespCommand> transaction_queue_;
};

struct ProviderBuild;
// The factory's constructor of the engine.
std::unique_ptr<DatabaseProvider> make_redis_provider(ProviderBuild build);

}  // namespace quillmere
