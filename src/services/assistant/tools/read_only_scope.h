#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class DatabaseProvider;

// Where and how long a tool's statement may run.
struct ToolStatementScope {
  // The database the statement runs in; none: the connection's current one.
  std::optional<std::string> database;
  std::chrono::milliseconds time_limit{30000};
  // The connection is read-only: its provider runs every statement read-only already (Oracle
  // begins each transaction with SET TRANSACTION READ ONLY itself).
  bool read_only_connection = false;
};

// Runs `body` on the held provider inside the protection the engine's server enforces against
// writes, undone afterwards whatever `body` did. PostgreSQL, MySQL, MariaDB and SQL Server run
// it in the provider's transaction (its own server session), rolled back at the end: on
// PostgreSQL READ ONLY with a local statement_timeout; on MySQL and MariaDB READ ONLY, in the
// scope's database, with the session's statement time limit; on SQL Server in the scope's
// database; on Oracle READ ONLY. SQLite runs it with query_only on.
// ClickHouse sends its requests in the scope's database with readonly=2 and max_execution_time,
// except for a user whose profile is readonly=1, whom the server already keeps to reads and who
// may change no setting. Other engines run `body` as it is (their tools have allow-lists). `body`
// is told whether the server stops its statement at the scope's time limit; when not (SQLite,
// SQL Server, Oracle, that ClickHouse user), the caller must. The provider must hold no transaction (the
// caller refuses that). Throws the body's error first; a failed undo is thrown only after a body
// that succeeded.
void run_in_read_only_scope(DatabaseProvider& provider, const ToolStatementScope& scope,
                            const std::function<void(bool server_time_limit)>& body);

}  // namespace quillmere
