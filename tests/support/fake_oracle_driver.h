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
// The server's refusal of a write inside a read-only transaction.
inline constexpr char kOra01456[] =
    "OCI Error: ORA-01456: may not perform insert/delete/update operation inside a READ ONLY transaction";
// A call whose link was cut while it was blocked.
inline constexpr char kOra03113[] = "OCI Error: ORA-03113: end-of-file on communication channel";

// How one statement behaves, matched by its exact text and, when `binds` is set, its binds. An
// error text given for a step makes that step fail with it (as an OracleDriverError).
struct FakeOracleStatementScript {
  std::string sql;
  // `sql` is matched anywhere in the text: a statement carrying a test's own marker or name, or
  // wrapped by the core (a page of it).
  bool match_within = false;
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
  // What the server does with it: a write (its change stays open until commit, and a read-only
  // transaction refuses it with ORA-01456; a statement without columns and a row count writes
  // too), a schema change (the server commits what is open before it, even when it then fails,
  // and commits it; it ends a read-only transaction), a read that locks its rows (SELECT ... FOR
  // UPDATE: the locks last until commit or rollback; refused in a read-only transaction).
  bool writes = false;
  bool ddl = false;
  bool locks_rows = false;
  // ALTER SESSION: sets a session setting; a read of one setting answers it (or its default) as a
  // one-row VARCHAR2 result.
  std::optional<std::pair<std::string, std::string>> sets_setting;
  std::optional<std::string> shows_setting;
  // Rows computed from what the server holds: the statement's text and the changes committed so
  // far, in commit order (a count of a table's rows, say).
  std::function<std::vector<OracleRow>(const std::string& sql, const std::vector<std::string>& committed)>
      answer;
  // execute (or the first fetch) blocks until the session is broken, then fails with ORA-01013;
  // with a call timeout set on the session, it fails with the client's DPI-1067 at that time.
  bool block_in_execute = false;
  bool block_in_fetch = false;
  // execute throws something that is not a client error (a fault inside the client).
  bool crash_in_execute = false;
  // Runs on the fetching thread, without the fake's lock, when a fetch finds no more rows: a
  // test's moment to act "just after the statement finished".
  std::function<void()> at_end_of_rows;
};

// One call the fake received, with the name of the thread it came from.
struct FakeOracleCall {
  std::string name;  // "create_context", "connect", "prepare", "bind", "execute", "query_info",
                     // "fetch_rows", "row_count", "commit", "rollback", "break_execution",
                     // "set_call_timeout", "release"
  std::string sql;   // the statement's text, for statement calls
  std::string thread_name;
};

// A scripted Oracle client modelling its documented behaviour and the server's rules, once: one
// process context created once; sessions whose changes stay open until commit, are undone by
// rollback and are dropped (rolled back) when the session is released; SET TRANSACTION READ ONLY
// beginning a transaction that refuses writes with ORA-01456 until it ends; a schema change
// committing what is open; row locks of SELECT ... FOR UPDATE held until commit or rollback;
// session settings that last as long as the session (or until the worker's restore statement);
// a break interrupting a blocked call (execute, fetch, commit) with ORA-01013, and a break sent
// while nothing runs staying pending so that the session's next round trip fails with ORA-01013
// (once, or every time with `pending_break_sticks`); a call timeout ending a blocked call with
// DPI-1067. Safe from any thread.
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
  // commit blocks until broken (a server that does not answer).
  void set_block_commit(bool block);
  // A stalled link: breaks no longer reach the server, so a blocked call stays blocked.
  void set_breaks_lost(bool lost);
  // Cuts the link: every blocked call fails with ORA-03113 (a test's way to end them).
  void cut_link();
  // The value a session setting has in a new session.
  void set_setting_default(std::string name, std::string value);

  // Observations.
  std::vector<FakeOracleCall> calls() const;
  std::vector<FakeOracleCall> calls_named(const std::string& name) const;
  // Binds of every executed statement, in order.
  std::vector<std::pair<std::string, OracleBindList>> executed() const;
  // Statements whose changes were committed, in commit order.
  std::vector<std::string> committed() const;
  std::size_t open_sessions() const;
  // Row locks held by open sessions, and writes still open (uncommitted) in them.
  std::size_t locks_held() const;
  std::size_t open_changes() const;
  // Calls blocked now.
  std::size_t blocked() const;
  std::optional<std::string> context_lib_dir() const;
  std::optional<std::string> context_config_dir() const;
  // Waits until a call is blocked (in execute, fetch or commit); false after `limit`.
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

// Makes `driver` this process's Oracle client, in place of the adapter, for tests that drive the
// program's own commands in process. Call before the process's first Oracle connection.
void use_as_process_oracle_client(const std::shared_ptr<FakeOracleDriver>& driver);

}  // namespace quillmere::testing
