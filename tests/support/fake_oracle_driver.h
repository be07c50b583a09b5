#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "providers/database/oracle/driver.h"

namespace quillmere::testing {

// The client's text for a call interrupted by a break.
inline constexpr char kOra01013[] = "OCI Error: ORA-01013: user requested cancel of current operation";

// How one statement behaves, matched by its exact text and, when `binds` is set, its binds. An
// error text given for a step makes that step fail with it (as an OracleDriverError).
struct FakeOracleStatementScript {
  std::string sql;
  std::optional<OracleBindList> binds;
  // A result set: its columns and rows (a statement without columns has none).
  std::vector<OracleColumnInfo> columns;
  std::vector<OracleRow> rows;
  // Rows affected, for a statement without a result set.
  std::uint64_t row_count = 0;
  std::optional<std::string> prepare_error;
  std::optional<std::string> bind_error;
  std::optional<std::string> execute_error;
  std::optional<std::string> query_info_error;
  std::optional<std::string> row_count_error;
  // The fetch that would deliver row number `fetch_error_at` (counted from 0) fails instead.
  std::optional<std::size_t> fetch_error_at;
  std::string fetch_error = "OCI Error: ORA-01555: snapshot too old";
  // execute blocks until the session is broken, then fails with ORA-01013.
  bool block_in_execute = false;
  // execute throws something that is not a client error (a fault inside the client).
  bool crash_in_execute = false;
  // Runs on the fetching thread, without the fake's lock, when a fetch finds no more rows: a
  // test's moment to act "just after the statement finished".
  std::function<void()> at_end_of_rows;
};

// One call the fake received, with the name of the thread it came from.
struct FakeOracleCall {
  std::string name;  // "create_context", "connect", "prepare", "bind", "execute", "query_info",
                     // "fetch_rows", "row_count", "commit", "rollback", "break_execution", "release"
  std::string sql;   // the statement's text, for statement calls
  std::string thread_name;
};

// A scripted Oracle client modelling its documented behaviour: one process context created once;
// sessions whose changes stay open until commit, are undone by rollback and are dropped (rolled
// back) when the session is released; a break interrupting a blocked call with ORA-01013, and a
// break sent while nothing runs staying pending so that the session's next round trip (execute,
// fetch, commit, rollback) fails with ORA-01013 (once, or every time with
// `pending_break_sticks`). Safe from any thread.
class FakeOracleDriver : public OracleDriver {
 public:
  FakeOracleDriver();
  ~FakeOracleDriver() override;

  // Scripting. Later scripts for the same text and binds win.
  void script(FakeOracleStatementScript statement);
  void fail_context(std::string text);
  void fail_connect(std::string text);
  void fail_commit(std::string text);
  void fail_rollback(std::string text);
  void set_client_version(OracleClientVersion version);
  void set_pending_break_sticks(bool sticks);
  // connect takes this long before it answers (a slow server).
  void set_connect_delay(std::chrono::milliseconds delay);
  // A context created before, outside the provider's own record.
  void mark_context_created();

  // Observations.
  std::vector<FakeOracleCall> calls() const;
  std::vector<FakeOracleCall> calls_named(const std::string& name) const;
  // Binds of every executed statement, in order.
  std::vector<std::pair<std::string, OracleBindList>> executed() const;
  // Statements whose changes were committed, in commit order.
  std::vector<std::string> committed() const;
  std::size_t open_sessions() const;
  std::optional<std::string> context_lib_dir() const;
  std::optional<std::string> context_config_dir() const;
  // Waits until a call is blocked in execute; false after `limit`.
  bool wait_until_blocked(std::chrono::milliseconds limit) const;

  // OracleDriver
  bool context_exists() const override;
  void create_context(const std::string& lib_dir, const std::optional<std::string>& config_dir) override;
  OracleClientVersion client_version() const override;
  std::shared_ptr<OracleSession> connect(const OracleCredentials& credentials) override;

  // The credentials of the last connect.
  std::optional<OracleCredentials> last_credentials() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The current thread's name, as the fake records it.
std::string current_thread_name();

}  // namespace quillmere::testing
