/*
 * Runs the database provider interface on one SQLite connection, handing the SQL work to the
 * sqlite:: helpers. Calls reach the handle through db() or a context built on it, which fails with
 * CONN_008 when nothing is connected. User statements run inside a UserCall, and those with a
 * query id are also registered on the cancel gate. When a user statement has changed the
 * connection's state, reset_session swaps in a freshly opened connection, but not while a
 * transaction is open. The gate, the session watch and the statement cache all refer to the
 * current handle, so connecting, swapping and disconnecting must keep them in step.
 */
#include "providers/database/sqlite/sqlite_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/cancel_report.h"
#include "domain/database/column_descriptor.h"
#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/drop_object_type.h"
#include "domain/database/explain_result.h"
#include "domain/database/filter_builder.h"
#include "domain/database/filter_condition.h"
#include "domain/database/query_result.h"
#include "domain/database/statement_builders.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_properties.h"
#include "domain/database/table_structure.h"
#include "domain/database/truncate_options.h"
#include "domain/database/typed_param.h"
#include "providers/database/provider_registry.h"
#include "providers/database/sqlite/sqlite_cancel_gate.h"
#include "providers/database/sqlite/sqlite_column_params.h"
#include "providers/database/sqlite/sqlite_connection_internal.h"
#include "providers/database/sqlite/sqlite_error_internal.h"
#include "providers/database/sqlite/sqlite_query_internal.h"
#include "providers/database/sqlite/sqlite_schema_internal.h"
#include "providers/database/sqlite/sqlite_session_watch.h"
#include "providers/database/sqlite/sqlite_statement_cache_internal.h"
#include "providers/database/sqlite/sqlite_transaction_internal.h"
#include "support/error/validation_errors.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

using sqlite::RunContext;

// What belongs to one open database. The path is kept so that reset_session can open the same file
// again.
struct SqliteProvider::Connection {
  SqlitePtr db;
  std::string path;
  // After db: its statements are finalised before the connection closes.
  sqlite::StatementCache statements;
};

// One call of a user's statements: they are watched for changes to the connection's state, which
// is reset when the call ends, however it ends.
class SqliteProvider::UserCall {
 public:
  // Needs no open connection: `session_` lives as long as the provider, and the check for a
  // connection comes later, in user_context.
  explicit UserCall(SqliteProvider& provider) : provider_(provider), watching_(*provider.session_) {}
  // This body runs before `watching_` is destroyed, so reset_session looks at the watch while the
  // call's scope is still open. It also runs while an exception unwinds, so nothing may be thrown
  // from here.
  ~UserCall() { provider_.reset_session(); }
  UserCall(const UserCall&) = delete;
  UserCall& operator=(const UserCall&) = delete;

 private:
  SqliteProvider& provider_;
  SqliteSessionWatch::Scope watching_;
};

// Creates the gate and the watch without a handle; connect_with_config attaches them. The gate is
// shared because query_canceller hands it out, and a holder may outlive the provider.
SqliteProvider::SqliteProvider(ProviderConnectionConfig config)
    : DatabaseProvider(ProviderEngine::Sqlite),
      config_(std::move(config)),
      gate_(std::make_shared<SqliteCancelGate>()),
      session_(std::make_unique<SqliteSessionWatch>()) {}

// Detaches the gate before the handle closes, which matters when a canceller is still held
// elsewhere.
SqliteProvider::~SqliteProvider() { disconnect(); }

sqlite3* SqliteProvider::db() const {
  // The common check for a connection: methods that call db() report CONN_008 instead of
  // dereferencing a null `connection_`.
  if (!connection_) throw AppError::from_kind(AppErrorKind::CONN_008);
  return connection_->db.get();
}

std::string SqliteProvider::schema_for(const std::optional<std::string>& name) const {
  // A missing name and an empty one both mean the current schema.
  return sqlite::resolve_schema(db(), name && !name->empty() ? name : current_schema_);
}

// ConnectionPort

sqlite::RunContext SqliteProvider::user_context(SqliteCancelGate* gate, AppErrorKind kind) const {
  // Braced initialisers are evaluated left to right, so db() throws for a missing connection
  // before `connection_` is dereferenced for the statement cache.
  return RunContext{
      db(), gate, kind, config_.max_value_bytes, config_.max_result_bytes, &connection_->statements};
}

void SqliteProvider::connect_with_config(const std::string& connection_string,
                                         ProviderConnectionConfig config) {
  // The new database is opened before the old one is given up: if the path is empty or the open
  // fails, the exception leaves the present connection, config and schema as they were.
  std::string path = sqlite::database_path(connection_string);
  auto connection =
      std::make_unique<Connection>(Connection{sqlite::open_database(path, config.read_only), path, {}});
  disconnect();
  config_ = std::move(config);
  connection_ = std::move(connection);
  // The gate and the watch must be given every new handle, here and in reset_session, or they
  // would go on without the connection in use.
  gate_->attach(connection_->db.get());
  session_->attach(connection_->db.get());
  current_schema_ = "main";
}

void SqliteProvider::reset_session() noexcept {
  // An open transaction blocks the swap because closing its connection would roll it back. The
  // commit and rollback methods call this again once the transaction has ended.
  if (!connection_ || !session_->changed() || sqlite::in_transaction(connection_->db.get())) return;
  try {
    // Opened first, so the old connection is still whole if this throws; the catch below then
    // drops it.
    SqlitePtr fresh = sqlite::open_database(connection_->path, config_.read_only);
    // A cancel can come from another thread, so the gate lets go of the old handle before it is
    // closed.
    gate_->detach();
    // Cached statements were prepared on the old handle and must be finalised before the next line
    // closes it.
    connection_->statements.clear();
    connection_->db = std::move(fresh);
    gate_->attach(connection_->db.get());
    session_->attach(connection_->db.get());
    // An attached schema went with the old connection.
    if (current_schema_ != "main" && current_schema_ != "temp") current_schema_ = "main";
  } catch (...) {
    // A connection that keeps the old state must not serve another command.
    disconnect();
  }
}

// Does nothing when already disconnected, so the destructor, a reconnect and a failed reset can
// all call it. `config_` and `current_schema_` keep their values.
void SqliteProvider::disconnect() {
  if (!connection_) return;
  gate_->detach();
  // Closing rolls back a transaction that is still open.
  connection_.reset();
}

bool SqliteProvider::is_connected() const { return connection_ != nullptr; }

void SqliteProvider::test_connection() {
  // Goes without user_context, so the configured size caps and the statement cache are not passed
  // along. CONN_004 marks a failure as one of the connection test.
  sqlite::read_query(RunContext{db(), nullptr, AppErrorKind::CONN_004}, "SELECT 1", {});
}

bool SqliteProvider::ping() {
  // A missing connection answers false here, where test_connection would throw CONN_008.
  // Exceptions other than AppError still reach the caller.
  if (!connection_) return false;
  try {
    test_connection();
    return true;
  } catch (const AppError&) {
    return false;
  }
}

const ProviderConnectionConfig& SqliteProvider::config() const { return config_; }

// QueryPort

QueryResult SqliteProvider::execute_read(const std::string& query, ParamList params) {
  // Declared first so that it is destroyed last: the connection may be swapped only after the
  // query has finished with the handle.
  const UserCall call(*this);
  return sqlite::read_query(user_context(nullptr, AppErrorKind::QUERY_001), query, params);
}

void SqliteProvider::execute_read_streaming(const std::string& query, ParamList params,
                                            std::size_t chunk_size, const ChunkCallback& on_chunk,
                                            const std::optional<QueryId>& query_id) {
  const UserCall call(*this);
  // Without an id there is nothing for cancel_query to name, so the gate is left out.
  if (!query_id) {
    sqlite::stream_query(user_context(nullptr, AppErrorKind::QUERY_001), query, params, chunk_size, on_chunk);
    return;
  }
  // Built before the scope, so a missing connection throws before the query id is registered. The
  // scope in turn ends before `call`, so the id is released before reset_session may replace the
  // handle.
  const RunContext context = user_context(gate_.get(), AppErrorKind::QUERY_001);
  SqliteCancelGate::Scope scope(*gate_, *query_id);
  sqlite::stream_query(context, query, params, chunk_size, on_chunk);
}

std::uint64_t SqliteProvider::execute_write(const std::string& query, ParamList params) {
  const UserCall call(*this);
  // The kind also steers the error mapping: with QUERY_004, as with QUERY_001, a busy or locked
  // database becomes QUERY_006.
  return sqlite::write_query(user_context(nullptr, AppErrorKind::QUERY_004), query, params);
}

QueryResult SqliteProvider::execute_read_with_param_types(const std::string& query, ParamList params,
                                                          const ParamDescriptors& descriptors) {
  // The conversion happens before execute_read is entered, so bad Base64 for a blob column is
  // refused without a statement being run.
  return execute_read(query, sqlite::params_for_columns(std::move(params), descriptors));
}

std::uint64_t SqliteProvider::execute_write_with_param_types(const std::string& query, ParamList params,
                                                             const ParamDescriptors& descriptors) {
  return execute_write(query, sqlite::params_for_columns(std::move(params), descriptors));
}

std::uint64_t SqliteProvider::execute_write_tracked_with_param_types(const std::optional<QueryId>& query_id,
                                                                     const std::string& query,
                                                                     ParamList params,
                                                                     const ParamDescriptors& descriptors) {
  // The id is passed on unchanged, so execute_write_tracked decides whether the write can be
  // cancelled.
  return execute_write_tracked(query_id, query, sqlite::params_for_columns(std::move(params), descriptors));
}

ExplainResult SqliteProvider::explain(const std::string& query) {
  return sqlite::explain_query(user_context(nullptr, AppErrorKind::QUERY_001), query);
}

QueryResult SqliteProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                         std::uint64_t limit, std::uint64_t offset) {
  QueryResult result = execute_read(sqlite::paginated_sql(db(), query, limit, offset), std::move(params));
  result.page_size = limit;
  // Pages count from 1: limit 50 with offset 100 is page 3, and so is offset 120, as the division
  // drops the remainder. A limit of 0 gives page 0 and avoids dividing by zero.
  result.page = limit == 0 ? 0 : offset / limit + 1;
  return result;
}

QueryResult SqliteProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                 ParamList params) {
  // The order of these three objects matters as in execute_read_streaming: the scope ends first
  // and the UserCall last.
  const UserCall call(*this);
  const RunContext context = user_context(gate_.get(), AppErrorKind::QUERY_001);
  SqliteCancelGate::Scope scope(*gate_, query_id);
  return sqlite::read_query(context, query, params);
}

std::uint64_t SqliteProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                    const std::string& query, ParamList params) {
  // Returns before a UserCall is made here, since execute_write makes its own and the two would
  // nest.
  if (!query_id) return execute_write(query, std::move(params));
  const UserCall call(*this);
  const RunContext context = user_context(gate_.get(), AppErrorKind::QUERY_004);
  SqliteCancelGate::Scope scope(*gate_, *query_id);
  return sqlite::write_query(context, query, params);
}

// Asks the gate alone and does not go through db(), so a missing connection raises no CONN_008
// here.
CancelReport SqliteProvider::cancel_query(const QueryId& query_id) { return gate_->cancel(query_id); }

std::shared_ptr<QueryCanceller> SqliteProvider::query_canceller() const { return gate_; }

std::string SqliteProvider::build_table_select(
    const std::optional<std::string>& schema, const std::string& table,
    const std::optional<std::vector<FilterCondition>>& filters,
    const std::optional<std::vector<std::string>>& columns,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  // Only builds text: it needs no connection, and the schema is passed as given, without the
  // fallback of schema_for.
  return build_filter_select_sql(SqlStyle::Sqlite, schema, table, filters, columns, column_types);
}

std::vector<std::string> SqliteProvider::truncate_table(const std::string& schema, const std::string& table,
                                                        const TruncateOptions& options) {
  // Returns the statements without running them; the caller has to execute them.
  return build_truncate_sql(SqlStyle::Sqlite, schema, table, options);
}

std::uint64_t SqliteProvider::insert_rows(
    const std::optional<std::string>& schema, const std::string& table, std::vector<Json> rows,
    const std::optional<std::map<std::string, std::string>>& column_types) {
  // An empty batch succeeds even without a connection, because db() is not reached.
  if (rows.empty()) return 0;
  // Every row is checked before any SQL is built, so one row that is not an object rejects the
  // batch with nothing written.
  for (const Json& row : rows) {
    if (!row.is_object()) {
      throw inserted_row_not_object_error();
    }
  }
  const InsertStatement insert = build_insert_sql(SqlStyle::Sqlite, schema, table, rows, column_types);
  // One statement for every row: SQLite applies it whole or not at all.
  return sqlite::write_query(RunContext{db(), nullptr, AppErrorKind::QUERY_004}, insert.sql, insert.params);
}

std::vector<std::string> SqliteProvider::drop_object(const std::string& schema, const std::string& name,
                                                     DropObjectType type, const std::optional<std::string>&) {
  // Other object kinds are refused before any SQL is built. Like truncate_table, this returns
  // statements and runs none; the last argument is ignored.
  if (type != DropObjectType::Table && type != DropObjectType::View) {
    throw AppError(AppErrorKind::VALID_001, fmt::format("SQLite can only drop tables and views, not '{}'",
                                                        drop_object_type_name(type)));
  }
  return build_drop_object_sql(SqlStyle::Sqlite, schema, name, type);
}

// SchemaPort

std::vector<std::string> SqliteProvider::list_databases() { return sqlite::list_database_names(db()); }

DatabaseInfo SqliteProvider::get_database_info(const std::string& database) {
  // An empty database name falls back to the current schema through schema_for.
  return sqlite::read_database_info(db(), schema_for(database));
}

std::vector<TableListEntry> SqliteProvider::list_tables(const std::optional<std::string>& database,
                                                        bool include_system) {
  return sqlite::list_tables(db(), schema_for(database), include_system);
}

TableInfo SqliteProvider::get_table_info(const std::optional<std::string>& schema, const std::string& table) {
  return sqlite::read_table_info(db(), schema_for(schema), table);
}

std::optional<std::int64_t> SqliteProvider::estimate_table_row_count(const std::optional<std::string>& schema,
                                                                     const std::string& table) {
  return sqlite::estimate_row_count(db(), schema_for(schema), table);
}

void SqliteProvider::create_database(const std::string&,
                                     const std::optional<std::map<std::string, std::string>>&) {
  // Refused whether or not a connection is open.
  throw AppError(AppErrorKind::RES_003,
                 "A SQLite database is a file: create a connection to a new file instead");
}

void SqliteProvider::drop_database(const std::string&) {
  throw AppError(AppErrorKind::RES_003,
                 "A SQLite database is a file: delete the file instead of dropping it");
}

void SqliteProvider::switch_database(const std::string& database) {
  const std::vector<std::string> names = sqlite::list_database_names(db());
  // The name must match a listed database exactly; otherwise the current schema stays as it was.
  if (std::find(names.begin(), names.end(), database) == names.end()) {
    throw AppError(AppErrorKind::SCHEMA_004,
                   fmt::format("No database '{}' is open on this SQLite connection", database));
  }
  // Only the provider's own default changes, the one schema_for falls back to. No SQL is run and
  // user_context does not carry it, so unqualified names in a user's query resolve as before.
  current_schema_ = database;
}

std::string SqliteProvider::current_database() {
  // Called only for its exception, so that a remembered schema name is not reported without a
  // connection.
  db();
  return current_schema_;
}

DatabaseSchema SqliteProvider::list_schema_objects(const std::string& database) {
  // Resolved once, so the name reported and both listings below refer to the same schema.
  const std::string schema = schema_for(database);
  DatabaseSchema result;
  result.database_name = schema;
  // The last argument selects the kind of object: false for tables, true for views.
  result.tables = sqlite::read_schema_tables(db(), schema, false);
  result.views = sqlite::read_schema_tables(db(), schema, true);
  result.last_updated = utc_datetime_to_rfc3339(utc_now());
  return result;
}

std::vector<SchemaTable> SqliteProvider::load_schema(const std::string& database) {
  return sqlite::read_schema_tables(db(), schema_for(database), false);
}

std::vector<ColumnInfo> SqliteProvider::get_table_columns(const std::optional<std::string>& schema,
                                                          const std::string& table) {
  return sqlite::read_columns(db(), schema_for(schema), table);
}

MetadataAnswer<ColumnDescriptor> SqliteProvider::load_column_descriptors(const std::string& database,
                                                                         const std::string& table) {
  // get_table_columns applies schema_for, so an empty database name means the current schema here
  // too.
  return MetadataAnswer<ColumnDescriptor>::found(
      sqlite::column_descriptors(get_table_columns(database, table)));
}

TableStructure SqliteProvider::get_table_structure(const std::optional<std::string>& schema,
                                                   const std::string& table) {
  return TableStructure{sqlite::read_table_structure(db(), schema_for(schema), table)};
}

std::string SqliteProvider::get_table_ddl(const std::optional<std::string>& schema,
                                          const std::string& table) {
  return sqlite::read_table_ddl(db(), schema_for(schema), table);
}

std::string SqliteProvider::get_routine_ddl(const std::optional<std::string>&, const std::string&,
                                            const std::string&, const std::optional<std::string>&) {
  throw AppError(AppErrorKind::RES_003, "SQLite has no stored functions or procedures");
}

std::optional<TableProperties> SqliteProvider::get_table_properties(const std::optional<std::string>& schema,
                                                                    const std::string& table) {
  const std::string resolved = schema_for(schema);
  // Views and other non-tables have no properties to report, which is an empty answer and not an
  // error.
  if (sqlite::read_table_info(db(), resolved, table).type != "table") return std::nullopt;
  return sqlite::read_table_properties(db(), resolved, table);
}

// TransactionPort

void SqliteProvider::begin_transaction() { sqlite::begin_transaction(db()); }
void SqliteProvider::commit_transaction() {
  // If the commit throws, the reset is skipped. After a successful one, a swap that reset_session
  // held back during the transaction can take place.
  sqlite::commit_transaction(db());
  reset_session();
}
void SqliteProvider::rollback_transaction() {
  sqlite::rollback_transaction(db());
  // As after a commit, the connection may be replaced now that no transaction would be lost with
  // it.
  reset_session();
}
bool SqliteProvider::is_in_transaction() {
  // Answers false without a connection, where begin, commit and rollback throw CONN_008.
  return connection_ && sqlite::in_transaction(connection_->db.get());
}

// The provider comes back unconnected: connect_with_config must run before calls that need the
// database, and it replaces the config given here.
std::unique_ptr<DatabaseProvider> make_sqlite_provider(ProviderBuild build) {
  return std::make_unique<SqliteProvider>(std::move(build.config));
}

}  // namespace quillmere
