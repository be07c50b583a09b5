#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/database/query_id.h"
#include "domain/database/query_param_input.h"
#include "domain/sessions/editor_session.h"

namespace quillmere {

class Clock;
class ConnectionPool;
class DatabaseService;
class QueryTracker;
struct QueryResult;

// Runs statement `index` of a pinned run inside the run's session (execute_query_transactional);
// its failure ends the run.
using PinnedStatementRunner =
    std::function<void(const std::string& session_id, std::size_t index, const std::string& statement)>;

// A statement of an editor session, as the session commands hand it over.
struct SessionStatement {
  std::string sql;
  std::vector<QueryParamInput> params;
  bool save_to_history = false;
  std::optional<std::string> tab_id;
};

// The editor sessions: an in-memory registry behind one reader-writer lock, and the operations
// that bind a session to a connection and open or end its transaction there. A session owns its
// transaction through the connection's lease in the pool.
//
// Lock order: the pool's session lock, its operation lock of the connection, the provider lock,
// then the registry lock, which is held only for single lookups and updates. Statements take only
// the registry lock, before and after they run. Thread-safe; every operation blocks.
class SessionService {
 public:
  // Connects a catalogue connection that the pool has never opened; answers false when the catalogue
  // has no connection of that id.
  using StoredConnector = std::function<bool(const std::string& connection_id)>;

  SessionService(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<DatabaseService> database,
                 std::shared_ptr<QueryTracker> tracker, std::shared_ptr<const Clock> clock,
                 StoredConnector connect_stored = {});

  // SESSION_001 when the id is taken.
  EditorSession create(const std::string& session_id);
  std::optional<EditorSession> get(const std::string& session_id) const;
  std::vector<EditorSession> list() const;
  std::optional<std::string> get_connection(const std::string& session_id) const;
  bool is_in_transaction(const std::string& session_id) const;
  // Resolves the connection first: its live provider, else one made from the pool's stored entry,
  // else a connection of the catalogue that is not open yet, which is connected. SESSION_002, the
  // pool's and the connect's errors (CONN_002 for an id the catalogue does not hold), TX_001 while
  // the session's transaction is open on another connection.
  void set_connection(const std::string& session_id, const std::string& connection_id);
  // SESSION_002 for an unknown id.
  void touch(const std::string& session_id);

  // Runs one statement on the session's connection, tracked under `query_id` (one of the program's
  // own when none is given), so that db_queries_cancel, the close, a disconnect, a delete and the
  // exit stop it (QUERY_002); a statement that completed answers its result, even when the session
  // was closed meanwhile. SESSION_002, SESSION_003, TX_005 once for the first statement after the
  // session's transaction was lost with its connection (the statement does not run), the execute
  // path's errors. A typed BEGIN, COMMIT or ROLLBACK moves the session's state as the operations do.
  QueryResult execute_query(const std::string& session_id, const SessionStatement& statement,
                            std::optional<QueryId> query_id = std::nullopt);
  // The same, under its own log span.
  QueryResult execute_query_transactional(const std::string& session_id, const SessionStatement& statement,
                                          std::optional<QueryId> query_id);

  // TX_001 when the provider has a transaction open; SESSION_002, SESSION_003.
  void begin_transaction(const std::string& session_id);
  // TX_005 without an open transaction of this session; the provider's error keeps it active.
  void commit_transaction(const std::string& session_id);
  void rollback_transaction(const std::string& session_id);

  // Runs `setup` and then `statements` as one transaction of a session of its own
  // ("import-{uuid}"), bound to the connection: the transaction runs on the pooled provider under
  // the session's lease. Setup statements run untracked, and their failure carries the context
  // "import_phase" = "setup"; each statement goes through `runner`. Everything is committed, or on
  // the first failure rolled back and that failure thrown (a failing rollback changes nothing).
  // The session is closed on every path once created.
  void run_pinned(const std::string& connection_id, const std::vector<std::string>& setup,
                  const std::vector<std::string>& statements, const PinnedStatementRunner& runner);

  // Removes the session, stops its statements (each within its cancel bound; it never waits for
  // them otherwise), then rolls its transaction back and frees its lease. SESSION_002 for an
  // unknown id.
  void close(const std::string& session_id);
  // Closes every session idle for strictly longer than `threshold` with no statement in progress;
  // answers how many went.
  std::size_t close_idle_sessions(std::chrono::seconds threshold);

  // Told by the pool whenever a connection's provider is replaced or removed: the transactions of
  // the sessions on it went with it. Their state becomes "rolledback" at once, the next statement
  // of each says what was lost, and the connection's lease is released.
  void connection_dropped(const std::string& connection_id);

 private:
  QueryResult run_statement(const std::string& session_id, const SessionStatement& statement,
                            std::optional<QueryId> query_id);
  void end_transaction(const std::string& session_id, bool rollback);
  // TX_005 (transaction_lost_error) once after the session's transaction was lost; the caller
  // holds the registry's write lock.
  static void take_lost_transaction(EditorSession& session);
  // After a statement of the session's transaction failed: when the provider no longer has a
  // transaction (its server connection went), the session's was lost.
  void note_lost_transaction(const std::string& session_id, const std::string& connection_id);
  // Cancels the statements of a session just removed from the registry.
  void stop_statements(const EditorSession& removed);
  // Ends the transaction a removed session held on its connection; the caller holds the
  // session's lock and the connection's operation lock.
  void release_transaction(const EditorSession& removed);
  // Sets the state and refreshes last_activity; SESSION_002 when the session is gone.
  void set_state(const std::string& session_id, TransactionState state);

  const std::shared_ptr<ConnectionPool> pool_;
  const std::shared_ptr<DatabaseService> database_;
  const std::shared_ptr<QueryTracker> tracker_;
  const std::shared_ptr<const Clock> clock_;
  const StoredConnector connect_stored_;
  mutable std::shared_mutex registry_mutex_;
  std::unordered_map<std::string, EditorSession> registry_;  // guarded by registry_mutex_
};

}  // namespace quillmere
