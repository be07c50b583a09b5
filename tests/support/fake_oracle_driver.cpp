#include "support/fake_oracle_driver.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "providers/database/oracle/oracle_client_loading.h"
#include "providers/database/oracle/oracle_session_texts.h"

namespace quillmere::testing {

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

namespace {

// What the server keeps for one session.
struct SessionState {
  bool broken = false;  // a break waiting to be delivered
  std::vector<std::string> pending_changes;
  std::size_t locks = 0;
  bool read_only_transaction = false;
  std::map<std::string, std::string> settings;
  std::chrono::milliseconds call_timeout{0};
  bool released = false;
};

}  // namespace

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
  bool block_commit = false;
  bool breaks_lost = false;
  bool link_cut = false;
  std::map<std::string, std::string> setting_defaults;
  std::chrono::milliseconds connect_delay{0};
  bool context = false;
  std::optional<std::string> lib_dir;
  std::optional<std::string> config_dir;
  std::optional<OracleCredentials> credentials;
  std::vector<FakeOracleCall> calls;
  std::vector<std::pair<std::string, OracleBindList>> executed;
  std::vector<std::string> committed;
  std::vector<std::shared_ptr<SessionState>> sessions;
  std::size_t blocked = 0;

  void record(std::string name, std::string sql = {}) {
    calls.push_back({std::move(name), std::move(sql), current_thread_name()});
  }

  // A pending break fails the session's next round trip.
  void deliver_pending_break(SessionState& session) {
    if (!session.broken) return;
    if (!pending_break_sticks) session.broken = false;
    throw OracleDriverError(kOra01013);
  }

  // Holds the calling round trip until a break reaches it (ORA-01013), the link is cut, or the
  // session's call timeout passes (DPI-1067).
  void block(std::unique_lock<std::mutex>& lock, SessionState& session) {
    ++blocked;
    changed.notify_all();
    const auto limit = session.call_timeout.count() > 0 ? session.call_timeout
                                                        : std::chrono::milliseconds(std::chrono::seconds(60));
    const bool ended = changed.wait_for(lock, limit, [&] { return session.broken || link_cut; });
    --blocked;
    changed.notify_all();
    if (session.broken) {
      session.broken = false;
      throw OracleDriverError(kOra01013);
    }
    if (link_cut) throw OracleDriverError(kOra03113);
    if (!ended && session.call_timeout.count() > 0) {
      throw OracleDriverError(
          fmt::format("DPI Error: DPI-1067: call timeout of {} ms exceeded with ORA-03156",
                      session.call_timeout.count()));
    }
    throw OracleDriverError("fake: a blocked call was never broken");
  }

  void commit(SessionState& session) {
    for (auto& change : session.pending_changes) committed.push_back(std::move(change));
    session.pending_changes.clear();
    session.locks = 0;
    session.read_only_transaction = false;
  }

  void rollback(SessionState& session) {
    session.pending_changes.clear();
    session.locks = 0;
    session.read_only_transaction = false;
  }
};

namespace {

using State = FakeOracleDriver::State;

class FakeStatement : public OracleStatement {
 public:
  FakeStatement(std::shared_ptr<State> state, std::shared_ptr<SessionState> session, std::string sql)
      : state_(std::move(state)), session_(std::move(session)), sql_(std::move(sql)) {}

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
    SessionState& session = *session_;
    state_->deliver_pending_break(session);
    resolve();
    if (script_.ddl) state_->commit(session);
    if (script_.block_in_execute) state_->block(lock, session);
    if (script_.crash_in_execute) throw std::logic_error("fake: the client failed inside execute");
    if ((writes() || script_.locks_rows) && session.read_only_transaction) throw OracleDriverError(kOra01456);
    if (script_.execute_error) throw OracleDriverError(*script_.execute_error);
    if (sql_ == kOracleReadOnlyTransactionSql) session.read_only_transaction = true;
    if (sql_ == kOracleRestoreSessionSql) session.settings.clear();
    if (script_.sets_setting) session.settings[script_.sets_setting->first] = script_.sets_setting->second;
    if (script_.ddl) {
      state_->committed.push_back(sql_);
    } else if (writes()) {
      session.pending_changes.push_back(sql_);
    }
    if (script_.locks_rows) ++session.locks;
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

  std::uint64_t row_count() override {
    std::lock_guard lock(state_->mutex);
    state_->record("row_count", sql_);
    if (script_.row_count_error) throw OracleDriverError(*script_.row_count_error);
    return executed_ && script_.columns.empty() ? script_.row_count : 0;
  }

 private:
  bool writes() const { return script_.writes || (script_.columns.empty() && script_.row_count > 0); }

  std::vector<OracleRow> fetch_locked(std::uint32_t max_rows) {
    std::unique_lock lock(state_->mutex);
    state_->record("fetch_rows", sql_);
    state_->deliver_pending_break(*session_);
    if (script_.block_in_fetch && !fetch_blocked_) {
      fetch_blocked_ = true;
      state_->block(lock, *session_);
    }
    std::vector<OracleRow> rows;
    const std::size_t limit = std::min<std::size_t>(max_rows, kOracleFetchArraySize);
    if (script_.shows_setting && next_row_ == 0) {
      const auto& settings = session_->settings;
      const auto found = settings.find(*script_.shows_setting);
      const auto fallback = state_->setting_defaults.find(*script_.shows_setting);
      std::string value = found != settings.end()                      ? found->second
                          : fallback != state_->setting_defaults.end() ? fallback->second
                                                                       : std::string();
      ++next_row_;
      rows.push_back({OracleValue(std::move(value))});
      return rows;
    }
    if (script_.answer && !answered_) {
      answered_ = true;
      script_.rows = script_.answer(sql_, state_->committed);
    }
    while (rows.size() < limit && next_row_ < script_.rows.size()) {
      if (script_.fetch_error_at && next_row_ == *script_.fetch_error_at) break;
      rows.push_back(script_.rows[next_row_++]);
    }
    if (rows.empty() && script_.fetch_error_at && next_row_ == *script_.fetch_error_at) {
      throw OracleDriverError(script_.fetch_error);
    }
    return rows;
  }

  // The script for this text and the binds as bound; an unscripted statement fails as the
  // server refuses an unknown statement.
  void resolve() {
    if (resolved_) return;
    resolved_ = true;
    const FakeOracleStatementScript* found = nullptr;
    for (const auto& candidate : state_->scripts) {
      const bool text =
          candidate.match_within ? sql_.find(candidate.sql) != std::string::npos : candidate.sql == sql_;
      if (text && (!candidate.binds || *candidate.binds == binds_)) found = &candidate;
    }
    if (found == nullptr) throw OracleDriverError("OCI Error: ORA-00900: invalid SQL statement");
    script_ = *found;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<SessionState> session_;
  std::string sql_;
  FakeOracleStatementScript script_;
  OracleBindList binds_;
  bool resolved_ = false;
  bool executed_ = false;
  bool fetch_blocked_ = false;
  bool answered_ = false;
  std::size_t next_row_ = 0;
};

class FakeSession : public OracleSession {
 public:
  explicit FakeSession(std::shared_ptr<State> state) : state_(std::move(state)) {
    state_->sessions.push_back(session_);
  }

  ~FakeSession() override {
    std::lock_guard lock(state_->mutex);
    state_->record("release");
    state_->rollback(*session_);
    session_->released = true;
    auto& sessions = state_->sessions;
    sessions.erase(std::remove(sessions.begin(), sessions.end(), session_), sessions.end());
    state_->changed.notify_all();
  }

  std::unique_ptr<OracleStatement> prepare(const std::string& sql) override {
    std::lock_guard lock(state_->mutex);
    state_->record("prepare", sql);
    for (const auto& candidate : state_->scripts) {
      if (candidate.sql == sql && candidate.prepare_error) throw OracleDriverError(*candidate.prepare_error);
    }
    return std::make_unique<FakeStatement>(state_, session_, sql);
  }

  void commit() override {
    std::unique_lock lock(state_->mutex);
    state_->record("commit");
    state_->deliver_pending_break(*session_);
    if (state_->block_commit) state_->block(lock, *session_);
    if (state_->commit_error) throw OracleDriverError(*state_->commit_error);
    state_->commit(*session_);
  }

  void rollback() override {
    std::lock_guard lock(state_->mutex);
    state_->record("rollback");
    state_->deliver_pending_break(*session_);
    if (state_->rollback_error) throw OracleDriverError(*state_->rollback_error);
    state_->rollback(*session_);
  }

  void break_execution() override {
    std::lock_guard lock(state_->mutex);
    state_->record("break_execution");
    if (state_->breaks_lost) return;
    session_->broken = true;
    state_->changed.notify_all();
  }

  void set_call_timeout(std::chrono::milliseconds timeout) override {
    std::lock_guard lock(state_->mutex);
    state_->record("set_call_timeout", std::to_string(timeout.count()));
    session_->call_timeout = timeout;
  }

  void set_value_cap(std::uint64_t) override {}

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SessionState> session_ = std::make_shared<SessionState>();
};

FakeOracleStatementScript builtin(const char* sql) {
  FakeOracleStatementScript script;
  script.sql = sql;
  return script;
}

}  // namespace

FakeOracleDriver::FakeOracleDriver() : state_(std::make_shared<State>()) {
  FakeOracleStatementScript probe = builtin(kOracleProbeSql);
  probe.columns = {{"1", {OracleType::Number}, true}};
  probe.rows = {{OracleValue(std::string("1"))}};
  state_->scripts.push_back(std::move(probe));
  state_->scripts.push_back(builtin(kOracleReadOnlyTransactionSql));
  state_->scripts.push_back(builtin(kOracleRestoreSessionSql));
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

void FakeOracleDriver::set_block_commit(bool block) {
  std::lock_guard lock(state_->mutex);
  state_->block_commit = block;
}

void FakeOracleDriver::set_breaks_lost(bool lost) {
  std::lock_guard lock(state_->mutex);
  state_->breaks_lost = lost;
}

void FakeOracleDriver::cut_link() {
  std::lock_guard lock(state_->mutex);
  state_->link_cut = true;
  state_->changed.notify_all();
}

void FakeOracleDriver::set_setting_default(std::string name, std::string value) {
  std::lock_guard lock(state_->mutex);
  state_->setting_defaults[std::move(name)] = std::move(value);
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
  return state_->sessions.size();
}

std::size_t FakeOracleDriver::locks_held() const {
  std::lock_guard lock(state_->mutex);
  std::size_t locks = 0;
  for (const auto& session : state_->sessions) locks += session->locks;
  return locks;
}

std::size_t FakeOracleDriver::open_changes() const {
  std::lock_guard lock(state_->mutex);
  std::size_t changes = 0;
  for (const auto& session : state_->sessions) changes += session->pending_changes.size();
  return changes;
}

std::size_t FakeOracleDriver::blocked() const {
  std::lock_guard lock(state_->mutex);
  return state_->blocked;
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
  return std::make_shared<FakeSession>(state_);
}

std::optional<OracleCredentials> FakeOracleDriver::last_credentials() const {
  std::lock_guard lock(state_->mutex);
  return state_->credentials;
}

void use_as_process_oracle_client(const std::shared_ptr<FakeOracleDriver>& driver) {
  const std::shared_ptr<OracleClientRuntime>& runtime = process_oracle_client();
  std::lock_guard lock(runtime->mutex);
  runtime->driver = driver;
}

}  // namespace quillmere::testing
