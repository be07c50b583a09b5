#include "support/fake_oracle_driver.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

namespace quillmere::testing {

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct FakeOracleDriver::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<FakeOracleStatementScript> scripts;
  std::optional<std::string> context_error;
  std::optional<std::string> connect_error;
  std::optional<std::string> commit_error;
  std::optional<std::string> rollback_error;
  OracleClientVersion version{23, 4, 0, 24, 5};
  bool pending_break_sticks = false;
  std::chrono::milliseconds connect_delay{0};
  bool context = false;
  std::optional<std::string> lib_dir;
  std::optional<std::string> config_dir;
  std::optional<OracleCredentials> credentials;
  std::vector<FakeOracleCall> calls;
  std::vector<std::pair<std::string, OracleBindList>> executed;
  std::vector<std::string> committed;
  std::size_t open_sessions = 0;
  std::size_t blocked = 0;

  void record(std::string name, std::string sql = {}) {
    calls.push_back({std::move(name), std::move(sql), current_thread_name()});
  }
};

namespace {

using State = FakeOracleDriver::State;
constexpr auto kBlockLimit = std::chrono::seconds(60);

struct SessionState {
  bool broken = false;  // a break waiting to be delivered
  std::vector<std::string> pending_changes;
};

class FakeSession;

class FakeStatement : public OracleStatement {
 public:
  FakeStatement(std::shared_ptr<State> state, std::shared_ptr<SessionState> session, std::string sql,
                const FakeOracleStatementScript* script)
      : state_(std::move(state)), session_(std::move(session)), sql_(std::move(sql)) {
    if (script) script_ = *script;
  }

  void bind(std::uint32_t position, const OracleBindValue& value) override {
    std::lock_guard lock(state_->mutex);
    state_->record("bind", sql_);
    if (script_.bind_error) throw OracleDriverError(*script_.bind_error);
    if (binds_.size() < position) binds_.resize(position);
    binds_[position - 1] = value;
  }

  void execute() override {
    std::unique_lock lock(state_->mutex);
    state_->record("execute", sql_);
    state_->executed.emplace_back(sql_, binds_);
    deliver_pending_break();
    resolve();
    if (script_.block_in_execute) {
      ++state_->blocked;
      state_->changed.notify_all();
      const bool broken = state_->changed.wait_for(lock, kBlockLimit, [&] { return session_->broken; });
      --state_->blocked;
      if (!broken) throw OracleDriverError("fake: a blocked statement was never broken");
      session_->broken = false;
      throw OracleDriverError(kOra01013);
    }
    if (script_.crash_in_execute) throw std::logic_error("fake: the client failed inside execute");
    if (script_.execute_error) throw OracleDriverError(*script_.execute_error);
    if (script_.columns.empty() && script_.row_count > 0) session_->pending_changes.push_back(sql_);
    executed_ = true;
  }

  std::vector<OracleColumnInfo> query_info() override {
    std::lock_guard lock(state_->mutex);
    state_->record("query_info", sql_);
    if (script_.query_info_error) throw OracleDriverError(*script_.query_info_error);
    return script_.columns;
  }

  std::vector<OracleRow> fetch_rows(std::uint32_t max_rows) override {
    auto rows = fetch_locked(max_rows);
    if (rows.empty() && script_.at_end_of_rows) script_.at_end_of_rows();
    return rows;
  }

  std::vector<OracleRow> fetch_locked(std::uint32_t max_rows) {
    std::lock_guard lock(state_->mutex);
    state_->record("fetch_rows", sql_);
    deliver_pending_break();
    std::vector<OracleRow> rows;
    const std::size_t limit = std::min<std::size_t>(max_rows, kOracleFetchArraySize);
    while (rows.size() < limit && next_row_ < script_.rows.size()) {
      if (script_.fetch_error_at && next_row_ == *script_.fetch_error_at) break;
      rows.push_back(script_.rows[next_row_++]);
    }
    if (rows.empty() && script_.fetch_error_at && next_row_ == *script_.fetch_error_at) {
      throw OracleDriverError(script_.fetch_error);
    }
    return rows;
  }

  std::uint64_t row_count() override {
    std::lock_guard lock(state_->mutex);
    state_->record("row_count", sql_);
    if (script_.row_count_error) throw OracleDriverError(*script_.row_count_error);
    return executed_ && script_.columns.empty() ? script_.row_count : 0;
  }

 private:
  // The script for this text and the binds as bound; an unscripted statement fails as the
  // server refuses an unknown statement.
  void resolve() {
    if (resolved_) return;
    resolved_ = true;
    const FakeOracleStatementScript* found = nullptr;
    for (const auto& candidate : state_->scripts) {
      if (candidate.sql == sql_ && (!candidate.binds || *candidate.binds == binds_)) found = &candidate;
    }
    if (found == nullptr) throw OracleDriverError("OCI Error: ORA-00900: invalid SQL statement");
    script_ = *found;
  }

  void deliver_pending_break() {
    if (!session_->broken) return;
    if (!state_->pending_break_sticks) session_->broken = false;
    throw OracleDriverError(kOra01013);
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<SessionState> session_;
  std::string sql_;
  FakeOracleStatementScript script_;
  OracleBindList binds_;
  bool resolved_ = false;
  bool executed_ = false;
  std::size_t next_row_ = 0;
};

class FakeSession : public OracleSession {
 public:
  explicit FakeSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

  ~FakeSession() override {
    std::lock_guard lock(state_->mutex);
    state_->record("release");
    --state_->open_sessions;
    state_->changed.notify_all();
  }

  std::unique_ptr<OracleStatement> prepare(const std::string& sql) override {
    std::lock_guard lock(state_->mutex);
    state_->record("prepare", sql);
    for (const auto& candidate : state_->scripts) {
      if (candidate.sql == sql && candidate.prepare_error) throw OracleDriverError(*candidate.prepare_error);
    }
    return std::make_unique<FakeStatement>(state_, session_, sql, nullptr);
  }

  void commit() override {
    std::lock_guard lock(state_->mutex);
    state_->record("commit");
    deliver_pending_break();
    if (state_->commit_error) throw OracleDriverError(*state_->commit_error);
    for (auto& change : session_->pending_changes) state_->committed.push_back(std::move(change));
    session_->pending_changes.clear();
  }

  void rollback() override {
    std::lock_guard lock(state_->mutex);
    state_->record("rollback");
    deliver_pending_break();
    if (state_->rollback_error) throw OracleDriverError(*state_->rollback_error);
    session_->pending_changes.clear();
  }

  void break_execution() override {
    std::lock_guard lock(state_->mutex);
    state_->record("break_execution");
    session_->broken = true;
    state_->changed.notify_all();
  }

 private:
  void deliver_pending_break() {
    if (!session_->broken) return;
    if (!state_->pending_break_sticks) session_->broken = false;
    throw OracleDriverError(kOra01013);
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<SessionState> session_ = std::make_shared<SessionState>();
};

}  // namespace

FakeOracleDriver::FakeOracleDriver() : state_(std::make_shared<State>()) {
  FakeOracleStatementScript probe;
  probe.sql = "SELECT 1 FROM DUAL";
  probe.columns = {{"1", {OracleType::Number}, true}};
  probe.rows = {{OracleValue(std::string("1"))}};
  state_->scripts.push_back(std::move(probe));
}

FakeOracleDriver::~FakeOracleDriver() = default;

void FakeOracleDriver::script(FakeOracleStatementScript statement) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(std::move(statement));
}

void FakeOracleDriver::fail_context(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->context_error = std::move(text);
}

void FakeOracleDriver::fail_connect(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->connect_error = std::move(text);
}

void FakeOracleDriver::fail_commit(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->commit_error = std::move(text);
}

void FakeOracleDriver::fail_rollback(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->rollback_error = std::move(text);
}

void FakeOracleDriver::set_client_version(OracleClientVersion version) {
  std::lock_guard lock(state_->mutex);
  state_->version = version;
}

void FakeOracleDriver::set_pending_break_sticks(bool sticks) {
  std::lock_guard lock(state_->mutex);
  state_->pending_break_sticks = sticks;
}

void FakeOracleDriver::set_connect_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->connect_delay = delay;
}

void FakeOracleDriver::mark_context_created() {
  std::lock_guard lock(state_->mutex);
  state_->context = true;
}

std::vector<FakeOracleCall> FakeOracleDriver::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<FakeOracleCall> FakeOracleDriver::calls_named(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeOracleCall> found;
  for (const auto& call : state_->calls) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

std::vector<std::pair<std::string, OracleBindList>> FakeOracleDriver::executed() const {
  std::lock_guard lock(state_->mutex);
  return state_->executed;
}

std::vector<std::string> FakeOracleDriver::committed() const {
  std::lock_guard lock(state_->mutex);
  return state_->committed;
}

std::size_t FakeOracleDriver::open_sessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_sessions;
}

std::optional<std::string> FakeOracleDriver::context_lib_dir() const {
  std::lock_guard lock(state_->mutex);
  return state_->lib_dir;
}

std::optional<std::string> FakeOracleDriver::context_config_dir() const {
  std::lock_guard lock(state_->mutex);
  return state_->config_dir;
}

bool FakeOracleDriver::wait_until_blocked(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->blocked > 0; });
}

bool FakeOracleDriver::context_exists() const {
  std::lock_guard lock(state_->mutex);
  return state_->context;
}

void FakeOracleDriver::create_context(const std::string& lib_dir,
                                      const std::optional<std::string>& config_dir) {
  std::lock_guard lock(state_->mutex);
  state_->record("create_context", lib_dir);
  if (state_->context_error) throw OracleDriverError(*state_->context_error);
  state_->context = true;
  state_->lib_dir = lib_dir;
  state_->config_dir = config_dir;
}

OracleClientVersion FakeOracleDriver::client_version() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->context) throw OracleDriverError("DPI Error: DPI-1002: invalid dpiContext handle");
  return state_->version;
}

std::shared_ptr<OracleSession> FakeOracleDriver::connect(const OracleCredentials& credentials) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(state_->mutex);
    delay = state_->connect_delay;
  }
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(state_->mutex);
  state_->record("connect");
  state_->credentials = credentials;
  if (!state_->context) throw OracleDriverError("DPI Error: DPI-1002: invalid dpiContext handle");
  if (state_->connect_error) throw OracleDriverError(*state_->connect_error);
  ++state_->open_sessions;
  return std::make_shared<FakeSession>(state_);
}

std::optional<OracleCredentials> FakeOracleDriver::last_credentials() const {
  std::lock_guard lock(state_->mutex);
  return state_->credentials;
}

}  // namespace quillmere::testing
