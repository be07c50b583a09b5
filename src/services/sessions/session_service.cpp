/*
 * Keeps the registry of editor sessions and runs their statements on the connection each is bound
 * to. A statement is listed in its session, executed with no registry lock held, then taken off
 * the list while the session's transaction state follows what was run. A transaction can also
 * vanish with its provider or by a server-side rollback; the session is then marked, and its next
 * statement fails once with the lost-transaction error instead of running outside the transaction.
 * Locks are taken in the order session, connection operation, registry, and providers are not
 * called under the registry lock.
 */
#include "services/sessions/session_service.h"

#include <algorithm>
#include <mutex>

#include "domain/database/query_result.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "services/database/execute/tracked_run.h"
#include "support/error/app_error.h"
#include "support/error/transaction_errors.h"

namespace quillmere {

SessionService::SessionService(std::shared_ptr<ConnectionPool> pool,
                               std::shared_ptr<DatabaseService> database,
                               std::shared_ptr<QueryTracker> tracker, std::shared_ptr<const Clock> clock,
                               StoredConnector connect_stored)
    : pool_(std::move(pool)),
      database_(std::move(database)),
      tracker_(std::move(tracker)),
      clock_(std::move(clock)),
      connect_stored_(std::move(connect_stored)) {}

// The caller gets a copy of the stored record; later changes to the session do not show in it.
EditorSession SessionService::create(const std::string& session_id) {
  std::unique_lock lock(registry_mutex_);
  if (registry_.count(session_id) != 0) throw AppError::from_kind(AppErrorKind::SESSION_001);
  const UtcDateTime now = clock_->now();
  EditorSession session{session_id, std::nullopt, now, now, TransactionState::Idle, {}, false};
  registry_.emplace(session_id, session);
  return session;
}

// A snapshot taken under the shared lock. The session may change or close right after, so code
// that goes on to modify it must look it up again under the exclusive lock, as set_connection
// does.
std::optional<EditorSession> SessionService::get(const std::string& session_id) const {
  std::shared_lock lock(registry_mutex_);
  auto it = registry_.find(session_id);
  if (it == registry_.end()) return std::nullopt;
  return it->second;
}

std::vector<EditorSession> SessionService::list() const {
  std::shared_lock lock(registry_mutex_);
  std::vector<EditorSession> sessions;
  sessions.reserve(registry_.size());
  for (const auto& [id, session] : registry_) sessions.push_back(session);
  return sessions;
}

// An unknown session and one without a connection both give nullopt; a caller that must tell them
// apart uses get.
std::optional<std::string> SessionService::get_connection(const std::string& session_id) const {
  std::shared_lock lock(registry_mutex_);
  auto it = registry_.find(session_id);
  if (it == registry_.end()) return std::nullopt;
  return it->second.connection_id;
}

// Answers from the session's record without asking the server. An unknown session counts as not in
// a transaction.
bool SessionService::is_in_transaction(const std::string& session_id) const {
  std::shared_lock lock(registry_mutex_);
  auto it = registry_.find(session_id);
  return it != registry_.end() && it->second.transaction_state == TransactionState::Active;
}

void SessionService::touch(const std::string& session_id) {
  std::unique_lock lock(registry_mutex_);
  auto it = registry_.find(session_id);
  if (it == registry_.end()) throw AppError::from_kind(AppErrorKind::SESSION_002);
  it->second.last_activity = clock_->now();
}

void SessionService::set_state(const std::string& session_id, TransactionState state) {
  std::unique_lock lock(registry_mutex_);
  auto it = registry_.find(session_id);
  if (it == registry_.end()) throw AppError::from_kind(AppErrorKind::SESSION_002);
  it->second.transaction_state = state;
  it->second.last_activity = clock_->now();
  // A new transaction replaces the one that was lost.
  if (state == TransactionState::Active) it->second.transaction_lost = false;
}

// Binds the session to a connection, opening a stored one if needed. The session lock is held
// throughout, so a close of the same session or another rebinding waits. Leaving a connection on
// which this session still has an open transaction fails with TX_001 and keeps the old binding.
void SessionService::set_connection(const std::string& session_id, const std::string& connection_id) {
  const std::shared_ptr<std::mutex> session_mutex = pool_->session_lock(session_id);
  std::lock_guard session_guard(*session_mutex);
  const std::optional<EditorSession> session = get(session_id);
  if (!session) throw AppError::from_kind(AppErrorKind::SESSION_002);
  // Only the check and the connect matter here; the handle goes at once.
  try {
    pool_get_provider(*pool_, connection_id);
  } catch (const AppError& error) {
    // Only CONN_002 leads to the connector. With no connector, or one that answers false, the
    // lookup's own error is rethrown; after a successful connect the second lookup decides.
    if (!error.is(AppErrorKind::CONN_002) || !connect_stored_ || !connect_stored_(connection_id)) throw;
    pool_get_provider(*pool_, connection_id);
  }

  // Declared outside the block so that the old connection's operation lock lasts until the new
  // binding is stored. The mutex pointer comes before the guard, so the guard unlocks before the
  // pointer lets go of the mutex.
  std::shared_ptr<std::mutex> old_mutex;
  std::unique_lock<std::mutex> old_guard;
  const std::optional<std::string>& old = session->connection_id;
  if (old && *old != connection_id) {
    old_mutex = pool_->operation_lock(*old);
    old_guard = std::unique_lock(*old_mutex);
    // Another session's transaction on the old connection is no obstacle, so only a lease held by
    // this session is looked into. Without a live provider there is no transaction left to
    // protect.
    if (pool_->lease_holder(*old) == session_id) {
      const auto live = pool_->live_entry(*old);
      if (live && lease_provider(live->handle, {CallClass::UserStatement})->is_in_transaction())
        throw AppError::from_kind(AppErrorKind::TX_001);
    }
  }
  std::unique_lock lock(registry_mutex_);
  // Looked up again because the registry was unlocked during the pool calls, and the earlier
  // `session` is only a copy.
  auto it = registry_.find(session_id);
  if (it == registry_.end()) throw AppError::from_kind(AppErrorKind::SESSION_002);
  it->second.connection_id = connection_id;
  it->second.last_activity = clock_->now();
}

QueryResult SessionService::execute_query(const std::string& session_id, const SessionStatement& statement,
                                          std::optional<QueryId> query_id) {
  return run_statement(session_id, statement, std::move(query_id));
}

// Runs exactly as execute_query does: whether the statement belongs to a transaction follows from
// the session's recorded state, not from the method called.
QueryResult SessionService::execute_query_transactional(const std::string& session_id,
                                                        const SessionStatement& statement,
                                                        std::optional<QueryId> query_id) {
  return run_statement(session_id, statement, std::move(query_id));
}

QueryResult SessionService::run_statement(const std::string& session_id, const SessionStatement& statement,
                                          std::optional<QueryId> query_id) {
  // Every statement runs tracked, under the caller's id or one of the program's own, so that a
  // cancel, the session's close, a disconnect, a delete and the exit reach it.
  const QueryId id = query_id ? std::move(*query_id) : own_query_id();
  std::string connection_id;
  bool in_transaction = false;
  {
    // Named in the session and refreshed at the start: a close stops the statement even before it
    // registers, and the idle cleanup never closes a session under a statement that still runs.
    std::unique_lock lock(registry_mutex_);
    auto it = registry_.find(session_id);
    if (it == registry_.end()) throw AppError::from_kind(AppErrorKind::SESSION_002);
    EditorSession& session = it->second;
    if (!session.connection_id) throw AppError::from_kind(AppErrorKind::SESSION_003);
    // Throws before the id is listed, so this refusal leaves nothing in running_queries to take
    // back.
    take_lost_transaction(session);
    connection_id = *session.connection_id;
    in_transaction = session.transaction_state == TransactionState::Active;
    session.running_queries.push_back(id);
    session.last_activity = clock_->now();
  }
  ExecuteOptions options;
  options.save_to_history = statement.save_to_history;
  options.user_authored = true;
  options.tab_id = statement.tab_id;
  options.params = statement.params;
  // The same id stands in running_queries, which is how a close of the session cancels this very
  // statement.
  options.query_id = id;
  options.session_id = session_id;
  TransactionControl typed = TransactionControl::None;

  // Result and failure are kept aside so that the bookkeeping below runs on both paths; otherwise
  // a failed statement would stay listed and the idle cleanup would never take the session.
  std::optional<QueryResult> result;
  std::exception_ptr failure;
  try {
    if (in_transaction) {
      // A connection marked lost is rebuilt here, before the statement, so that the transaction
      // it took along is known gone before anything runs outside it.
      pool_get_provider(*pool_, connection_id);
      // The rebuild may have reported the drop through connection_dropped, which needs this lock,
      // so it is taken only afterwards. If the loss is found here, the exception goes to the catch
      // below and the id is still taken off the list. The lock ends with this block, before the
      // statement runs.
      std::unique_lock lock(registry_mutex_);
      if (auto it = registry_.find(session_id); it != registry_.end()) take_lost_transaction(it->second);
    }
    result = execute_statement(database_, *tracker_, connection_id, statement.sql, options, &typed);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::unique_lock lock(registry_mutex_);
    // Not found when the session was closed meanwhile; there is then no record left to update.
    auto it = registry_.find(session_id);
    if (it != registry_.end()) {
      EditorSession& session = it->second;
      auto& running = session.running_queries;
      // Removes one occurrence only: if a caller uses an id for two statements at once, the other
      // one stays listed.
      if (auto mine = std::find(running.begin(), running.end(), id); mine != running.end())
        running.erase(mine);
      session.last_activity = clock_->now();
      // A typed transaction statement is the session's begin, commit or rollback.
      if (typed == TransactionControl::Begin) {
        session.transaction_state = TransactionState::Active;
      } else if (typed == TransactionControl::Commit &&
                 session.transaction_state == TransactionState::Active) {
        // Only an active transaction can end: a COMMIT typed in an Idle session leaves it Idle,
        // while BEGIN then COMMIT takes it from Active to Committed.
        session.transaction_state = TransactionState::Committed;
      } else if (typed == TransactionControl::Rollback &&
                 session.transaction_state == TransactionState::Active) {
        session.transaction_state = TransactionState::RolledBack;
      }
    }
  }
  if (failure) {
    // Called after the registry lock is released, since it asks the provider and then takes that
    // lock itself. A statement that began outside a transaction had none to lose.
    if (in_transaction) note_lost_transaction(session_id, connection_id);
    std::rethrow_exception(failure);
  }
  // A session closed while the statement ran stopped it, unless it had completed: then its result
  // is what the server did, and it stands.
  return std::move(*result);
}

// The caller holds registry_mutex_ exclusively, because the flag is changed here. It is cleared
// before the throw, so the loss is reported once and the following statement may run.
void SessionService::take_lost_transaction(EditorSession& session) {
  if (!session.transaction_lost) return;
  session.transaction_lost = false;
  throw transaction_lost_error();
}

// After a failed statement, finds out whether the server ended the transaction along with it. If
// the provider says none is open while the session still counts as Active, the session becomes
// RolledBack and is marked lost, and its lease on the connection is given back.
void SessionService::note_lost_transaction(const std::string& session_id, const std::string& connection_id) {
  try {
    const std::optional<LiveProviderEntry> live = pool_->live_entry(connection_id);
    // A provider that went took its transaction along, and connection_dropped was told.
    if (!live || lease_provider(live->handle, {CallClass::UserStatement})->is_in_transaction()) return;
  } catch (const AppError&) {
    return;  // the provider's answer is not known: the session stays as it is
  }
  {
    std::unique_lock lock(registry_mutex_);
    auto it = registry_.find(session_id);
    // Checked again because the provider was asked without the lock. A session that has left
    // Active by now, through a typed ROLLBACK or a reported drop, is not marked a second time.
    if (it == registry_.end() || it->second.transaction_state != TransactionState::Active) return;
    it->second.transaction_state = TransactionState::RolledBack;
    it->second.transaction_lost = true;
  }
  // Released only if this session still holds it; the lease may have passed to another session in
  // the meantime.
  if (pool_->lease_holder(connection_id) == session_id) pool_->release_lease(connection_id);
}

void SessionService::connection_dropped(const std::string& connection_id) {
  {
    std::unique_lock lock(registry_mutex_);
    for (auto& [id, session] : registry_) {
      // Several sessions can be bound to one connection, so the whole registry is walked. A
      // session with no connection never equals the id, and the bindings stay, so the sessions can
      // go on once the provider is rebuilt.
      if (session.connection_id == connection_id && session.transaction_state == TransactionState::Active) {
        session.transaction_state = TransactionState::RolledBack;
        session.transaction_lost = true;
      }
    }
  }
  // Whoever held it, the transaction went with the provider.
  pool_->release_lease(connection_id);
}

}  // namespace quillmere
