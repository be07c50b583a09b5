/*
 * Plays back answers that a test puts in a shared script, and logs calls there. Clones, cancellers
 * and factory-built fakes hold the same script, so they share its queues, transaction slot and
 * log, while connection state, config and database name belong to each fake. Reads and writes go
 * through run_statement, which can hold them on the script's condition variable until another
 * thread releases or cancels them. To catch one midway, a test sets block_statements, starts the
 * statement on another thread, calls wait_until_running, then cancels or releases. The script's
 * mutex is not recursive, so a method must unlock it before calling another that locks it.
 */
#include "fake_provider.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/query_canceller.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "domain/database/typed_param.h"

namespace quillmere::testing {
namespace {

// A blocked statement never waits longer than this, so a broken test fails instead of hanging.
constexpr std::chrono::seconds kStatementBlockLimit{10};

// The id goes into `cancelled` and the waiters are woken before the answer is looked at, so a
// blocked statement with this id ends in QUERY_002 even when the scripted answer is an error. A
// call uses up one scripted answer: with a single error queued, the first cancel throws it and the
// second gets the default report.
CancelReport take_cancel_answer(FakeProviderScript& script, const QueryId& query_id) {
  std::unique_lock lock(script.mutex);
  script.calls.push_back("cancel " + query_id);
  script.cancelled.push_back(query_id);
  script.changed.notify_all();
  if (script.cancel_results.empty()) return CancelReport{CancelOutcome::Requested, true, false};
  auto answer = std::move(script.cancel_results.front());
  script.cancel_results.pop_front();
  if (auto* error = std::get_if<AppError>(&answer)) throw *error;
  return std::get<CancelReport>(answer);
}

// Shares ownership of the script rather than pointing at the provider, so it can still cancel
// after that provider is gone. It draws from the same answer queue as cancel_query.
class FakeQueryCanceller : public QueryCanceller {
 public:
  explicit FakeQueryCanceller(std::shared_ptr<FakeProviderScript> script) : script_(std::move(script)) {}

  CancelReport cancel(const QueryId& query_id) override { return take_cancel_answer(*script_, query_id); }

 private:
  std::shared_ptr<FakeProviderScript> script_;
};

void throw_if_set(const std::optional<AppError>& error) {
  if (error) throw *error;
}

}  // namespace

// The flag stays off afterwards, so later statements pass straight through until a test sets it
// again.
void FakeProviderScript::release_statements() {
  std::lock_guard lock(mutex);
  block_statements = false;
  changed.notify_all();
}

// Returns a copy made under the lock, so a test can walk through it while other threads go on
// logging.
std::vector<std::string> FakeProviderScript::calls_snapshot() {
  std::lock_guard lock(mutex);
  return calls;
}

// Finds a statement that is already waiting at once, since the predicate is tested before the
// first wait. A statement that doesn't block adds and removes its id without letting go of the
// mutex, so it can't be seen here; set block_statements first.
bool FakeProviderScript::wait_until_running(const std::string& query_id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  return changed.wait_for(
      lock, limit, [&] { return std::find(running.begin(), running.end(), query_id) != running.end(); });
}

FakeProvider::FakeProvider(std::shared_ptr<FakeProviderScript> script, ProviderEngine engine)
    : DatabaseProvider(engine), script_(std::move(script)) {
  // The count covers the fakes alive on this script, clones included, because the destructor takes
  // away what is added here.
  std::lock_guard lock(script_->mutex);
  ++script_->live_providers;
}

FakeProvider::~FakeProvider() {
  std::lock_guard lock(script_->mutex);
  --script_->live_providers;
}

void FakeProvider::connect_with_config(const std::string& connection_string,
                                       ProviderConnectionConfig config) {
  std::chrono::milliseconds delay;
  std::optional<AppError> error;
  {
    // Delay and error are copied out so that the sleep runs without the mutex; otherwise a slow
    // connect would stall the other fakes and the test's own access to the script.
    std::lock_guard lock(script_->mutex);
    script_->calls.push_back("connect " + connection_string);
    delay = script_->connect_delay;
    error = script_->connect_error;
  }
  std::this_thread::sleep_for(delay);
  // Throwing before the two assignments leaves the previous config and connected state as they
  // were when a connect fails.
  throw_if_set(error);
  config_ = std::move(config);
  connected_ = true;
}

void FakeProvider::disconnect() {
  std::lock_guard lock(script_->mutex);
  script_->calls.push_back("disconnect");
  connected_ = false;
}

bool FakeProvider::is_connected() const { return connected_; }

// A ping answer of false becomes CONN_011, while a scripted error leaves ping as it is and passes
// through unchanged.
void FakeProvider::test_connection() {
  if (!ping()) throw AppError::from_kind(AppErrorKind::CONN_011);
}

// With ping_results holding false and then an error, and ping_default true, three calls return
// false, throw the error and return true. The answer is taken before the sleep, so concurrent
// pings get theirs in the order they were logged.
bool FakeProvider::ping() {
  std::chrono::milliseconds delay;
  std::variant<bool, AppError> answer = true;
  {
    std::lock_guard lock(script_->mutex);
    script_->calls.push_back("ping");
    delay = script_->ping_delay;
    answer = script_->ping_default;
    if (!script_->ping_results.empty()) {
      answer = std::move(script_->ping_results.front());
      script_->ping_results.pop_front();
    }
  }
  std::this_thread::sleep_for(delay);
  if (auto* error = std::get_if<AppError>(&answer)) throw *error;
  return std::get<bool>(answer);
}

// Takes the script's mutex itself, so callers must not hold it. The call is logged and its id
// listed as running before any wait, which lets a test that sees the id rely on the log entry too.
// A normal return means the caller may fetch its scripted result.
void FakeProvider::run_statement(const std::string& call, const std::optional<QueryId>& query_id,
                                 const std::optional<AppError>& error) {
  std::unique_lock lock(script_->mutex);
  script_->calls.push_back(call);
  if (query_id) script_->running.push_back(*query_id);
  script_->changed.notify_all();
  // Looks through the whole list of cancelled ids, from which nothing here removes any. An id
  // cancelled before its statement starts therefore fails it without waiting, and so does using a
  // cancelled id again. Without an id a statement can't be cancelled.
  auto was_cancelled = [&] {
    return query_id && std::find(script_->cancelled.begin(), script_->cancelled.end(), *query_id) !=
                           script_->cancelled.end();
  };
  // The mutex is free during the wait, so cancels, releases and other statements can get in. When
  // the limit runs out, the statement goes on as if it had been released.
  script_->changed.wait_for(lock, kStatementBlockLimit,
                            [&] { return !script_->block_statements || was_cancelled(); });
  // Done before either throw, so a failed statement doesn't stay listed as running. The id is
  // searched for again because other statements may have changed the list during the wait.
  if (query_id) {
    script_->running.erase(std::find(script_->running.begin(), script_->running.end(), *query_id));
  }
  // A cancel wins over the scripted error when both apply.
  if (was_cancelled()) throw AppError::from_kind(AppErrorKind::QUERY_002);
  throw_if_set(error);
}

QueryResult FakeProvider::execute_read(const std::string& query, ParamList) {
  return execute_read_tracked_or_not(query, std::nullopt);
}

QueryResult FakeProvider::execute_read_tracked(const QueryId& query_id, const std::string& query, ParamList) {
  return execute_read_tracked_or_not(query, query_id);
}

// The error is fixed before the statement may block, but the result is read after it. A test that
// changes read_result while the read is held gets the new result; a changed read_error counts from
// the next read.
QueryResult FakeProvider::execute_read_tracked_or_not(const std::string& query,
                                                      const std::optional<QueryId>& query_id) {
  std::optional<AppError> error;
  {
    std::lock_guard lock(script_->mutex);
    error = script_->read_error;
  }
  run_statement("read " + query, query_id, error);
  std::lock_guard lock(script_->mutex);
  return script_->read_result;
}

std::uint64_t FakeProvider::execute_write(const std::string& query, ParamList params) {
  return execute_write_tracked(std::nullopt, query, std::move(params));
}

std::uint64_t FakeProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                  const std::string& query, ParamList) {
  std::optional<AppError> error;
  {
    std::lock_guard lock(script_->mutex);
    error = script_->write_error;
  }
  run_statement("write " + query, query_id, error);
  std::lock_guard lock(script_->mutex);
  return script_->write_count;
}

// Limit and offset are ignored: the full read_result comes back and the call is logged as a plain
// "read".
QueryResult FakeProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                       std::uint64_t, std::uint64_t) {
  return execute_read(query, std::move(params));
}

CancelReport FakeProvider::cancel_query(const QueryId& query_id) {
  return take_cancel_answer(*script_, query_id);
}

// The null answer tells the caller to use cancel_query on the provider instead.
std::shared_ptr<QueryCanceller> FakeProvider::query_canceller() const {
  std::lock_guard lock(script_->mutex);
  if (!script_->offers_canceller) return nullptr;
  return std::make_shared<FakeQueryCanceller>(script_);
}

std::string FakeProvider::build_table_select(const std::optional<std::string>&, const std::string& table,
                                             const std::optional<std::vector<FilterCondition>>&,
                                             const std::optional<std::vector<std::string>>&,
                                             const std::optional<std::map<std::string, std::string>>&) {
  return "SELECT * FROM " + table;
}

// Returns the statement text without running or logging it; drop_object does likewise.
std::vector<std::string> FakeProvider::truncate_table(const std::string&, const std::string& table,
                                                      const TruncateOptions&) {
  return {"TRUNCATE " + table};
}

// Reports the number of rows passed in, so three rows give 3, whatever write_count says. Nothing
// is stored or logged.
std::uint64_t FakeProvider::insert_rows(const std::optional<std::string>&, const std::string&,
                                        std::vector<Json> rows,
                                        const std::optional<std::map<std::string, std::string>>&) {
  return rows.size();
}

std::vector<std::string> FakeProvider::drop_object(const std::string&, const std::string& name,
                                                   DropObjectType, const std::optional<std::string>&) {
  return {"DROP " + name};
}

std::vector<std::string> FakeProvider::list_databases() { return {database_}; }

DatabaseInfo FakeProvider::get_database_info(const std::string& database) {
  return DatabaseInfo{database, "0", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

std::vector<TableListEntry> FakeProvider::list_tables(const std::optional<std::string>&, bool) { return {}; }

TableInfo FakeProvider::get_table_info(const std::optional<std::string>& schema, const std::string& table) {
  TableInfo info;
  info.name = table;
  info.schema = schema;
  info.type = "table";
  return info;
}

void FakeProvider::create_database(const std::string&,
                                   const std::optional<std::map<std::string, std::string>>&) {}

void FakeProvider::drop_database(const std::string&) {}

// Accepts any name unchecked; list_databases and current_database then report it for this fake
// alone.
void FakeProvider::switch_database(const std::string& database) { database_ = database; }

std::string FakeProvider::current_database() { return database_; }

DatabaseSchema FakeProvider::list_schema_objects(const std::string& database) {
  DatabaseSchema schema;
  schema.database_name = database;
  return schema;
}

std::vector<SchemaTable> FakeProvider::load_schema(const std::string&) { return {}; }

std::vector<ColumnInfo> FakeProvider::get_table_columns(const std::optional<std::string>&,
                                                        const std::string&) {
  return {};
}

// The call is logged before metadata_error is thrown, so failed loads show up in `calls` too. The
// same error also governs get_primary_key_columns.
MetadataAnswer<ColumnDescriptor> FakeProvider::load_column_descriptors(const std::string& database,
                                                                       const std::string& table) {
  std::lock_guard lock(script_->mutex);
  script_->calls.push_back("columns " + database + "." + table);
  throw_if_set(script_->metadata_error);
  return script_->column_descriptors;
}

MetadataAnswer<std::string> FakeProvider::get_primary_key_columns(const std::string& database,
                                                                  const std::string& table) {
  std::lock_guard lock(script_->mutex);
  script_->calls.push_back("primary_key " + database + "." + table);
  throw_if_set(script_->metadata_error);
  return script_->primary_key;
}

TableStructure FakeProvider::get_table_structure(const std::optional<std::string>&, const std::string&) {
  return {};
}

std::string FakeProvider::get_table_ddl(const std::optional<std::string>&, const std::string& table) {
  return "CREATE TABLE " + table + " ()";
}

std::string FakeProvider::get_routine_ddl(const std::optional<std::string>&, const std::string& name,
                                          const std::string&, const std::optional<std::string>&) {
  return "CREATE FUNCTION " + name + " ()";
}

// A refused begin is still logged, and transaction_error takes precedence over TX_001. The slot
// lies in the script, so a transaction opened on one fake makes begin fail on its clones as well.
void FakeProvider::begin_transaction() {
  std::lock_guard lock(script_->mutex);
  script_->calls.push_back("begin");
  throw_if_set(script_->transaction_error);
  if (script_->in_transaction) throw AppError::from_kind(AppErrorKind::TX_001);
  script_->in_transaction = true;
}

// Doesn't require an open transaction. When transaction_error is set, the slot keeps its state, so
// an open transaction stays open; rollback follows the same rules.
void FakeProvider::commit_transaction() {
  std::lock_guard lock(script_->mutex);
  script_->calls.push_back("commit");
  throw_if_set(script_->transaction_error);
  script_->in_transaction = false;
}

void FakeProvider::rollback_transaction() {
  std::lock_guard lock(script_->mutex);
  script_->calls.push_back("rollback");
  throw_if_set(script_->transaction_error);
  script_->in_transaction = false;
}

bool FakeProvider::is_in_transaction() {
  std::lock_guard lock(script_->mutex);
  return script_->in_transaction;
}

std::unique_ptr<DatabaseProvider> FakeProvider::clone_shared() {
  {
    std::lock_guard lock(script_->mutex);
    script_->calls.push_back("clone");
    if (!script_->offers_clone) return nullptr;
  }
  auto clone = std::make_unique<FakeProvider>(script_, traits().engine);
  // Copied once: a later disconnect or switch_database on either fake leaves the other as it is.
  clone->config_ = config_;
  clone->connected_ = connected_;
  clone->database_ = database_;
  return clone;
}

// The factory keeps the script alive, and each build gives a new, unconnected fake on it.
ProviderRegistration fake_provider_registration(DatabaseType type, std::shared_ptr<FakeProviderScript> script,
                                                ProviderEngine engine) {
  return ProviderRegistration{
      type, [script = std::move(script), engine](ProviderBuild) -> std::unique_ptr<DatabaseProvider> {
        return std::make_unique<FakeProvider>(script, engine);
      }};
}

}  // namespace quillmere::testing
