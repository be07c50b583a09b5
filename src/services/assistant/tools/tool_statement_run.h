#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/database/explain_result.h"
#include "domain/database/provider_handle.h"
#include "domain/database/query_result.h"
#include "providers/database/runtime/cancel_token.h"
#include "services/assistant/tools/read_only_scope.h"
#include "services/assistant/tools/turn_databases.h"
#include "services/database/execute/tracked_run.h"

namespace quillmere {

class ConnectionPool;
class DatabaseService;
class QueryCanceller;
class QueryTracker;

// How the statements of one turn's tools run: in the scope's database and time limit, stopped
// on the server when the turn's cancel fires.
struct ToolRunControl {
  ToolStatementScope scope;
  CancelToken cancel;
  // The turn's providers in its database, shared by every copy; none: the connection's own.
  std::shared_ptr<TurnDatabases> databases;
  // The process's query tracker: a run registers there, so that the cancel reaches it even when
  // it fires before the statement is under way. None: only a cancel before a statement starts
  // stops it (a context outside a turn, which nothing cancels).
  std::shared_ptr<QueryTracker> tracker;
};

// The connection's provider lock for a tool's read: given up at the turn's cancel (QUERY_002) and,
// behind the user's running statement, at the core read's deadline (CONN_001).
ProviderLock lock_within_read_deadline(const ConnectionPool& pool, const std::string& conn,
                                       LockedProvider& handle, const CancelToken& cancel);

// `control` in `database` when one is named (not empty), else as it is.
ToolRunControl tool_run_in(ToolRunControl control, const std::optional<std::string>& database);

// Runs one statement for a tool through the execute path, history off, with the row limit when
// one is given, inside the engine's read-only scope (run_in_read_only_scope) on the connection
// held for the whole run (taken with lock_within_read_deadline): in the scope's database, on the turn's clone
// of the provider there when the engine needs one (TurnDatabases). The run is registered in the control's
// tracker under an id of its own; the turn's cancel goes through the tracker, which keeps a cancel that comes
// before the registration and asks the server again until the statement is stopped. A run whose
// cancel fired answers QUERY_002. Refused with TX_001 while a transaction is open on the connection
// (an editor session's or the user's): a tool's statement must neither see nor (failing) abort
// it, nor end it with its rollback. The scope's time limit is an end time the program keeps
// (ToolTimeLimitWatch): where the scope sets no limit on the server (SQLite, SQL Server, a
// ClickHouse user who may change no setting) the statement is stopped at it through the
// connection's canceller, and one that does not come back soon after the limit, or after the
// turn's cancel, has its connection broken; past the limit it answers QUERY_006 naming the limit.
QueryResult run_tool_statement(DatabaseService& database, const std::string& conn,
                               const std::string& statement, std::optional<std::uint32_t> limit,
                               const ToolRunControl& control);
// The end time a tool's run is kept to by the program (none: only the turn's cancel), and whether
// the server keeps it too.
struct ToolRunLimit {
  std::optional<std::chrono::milliseconds> limit;
  bool server_keeps_it = false;
};

// Runs `body`, a tool's call to the server, as a run of its own under `run`'s id: registered in the
// control's tracker, asked to stop through it when the turn's cancel fires, and kept to `limit`
// through `canceller` (none: no watch), as run_tool_statement tells. A call that takes no query id
// of its own makes it under a TrackedCallScope of the id, so that the cancel reaches it. A run
// stopped at the limit answers QUERY_006 naming it.
void run_as_tool_run(const ToolRunControl& control, const TrackedStatement& run,
                     std::shared_ptr<QueryCanceller> canceller, ToolRunLimit limit,
                     const std::function<void(const CancelToken& cancelled)>& body);
// An id of the program's own for a tool's run.
QueryId tool_query_id();

// The estimated plan of one statement, in the same scope and with the same refusal, as a run of
// its own (run_as_tool_run).
ExplainResult explain_tool_statement(DatabaseService& database, const std::string& conn,
                                     const std::string& statement, const ToolRunControl& control);

// A cell as its JSON value, texts as UTF-8 (other bytes replaced); null when it cannot be converted.
Json tool_cell_json(const ResultRows& rows, std::size_t row, std::size_t column);
// The bytes as UTF-8, other bytes replaced: names the model receives.
std::string tool_text(std::string_view bytes);

}  // namespace quillmere
