#include "services/sessions/session_service.h"

#include <mutex>

#include "domain/database/query_result.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "support/error/app_error.h"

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

EditorSession SessionService::create(const std::string& session_id) {
  std::unique_lock lock(registry_mutex_);
  if (registry_.count(session_id) != 0) throw AppError::from_kind(AppErrorKind::SESSION_001);
  const UtcDateTime now = clock_->now();
  EditorSession session{session_id, std::nullopt, now, now, TransactionState::Idle, 0};
  registry_.emplace(session_id, session);
  return session;
}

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

std::optional<std::string> SessionService::get_connection(const std::string& session_id) const {
  std::shared_lock lock(registry_mutex_);
  auto it = registry_.find(session_id);
  if (it == registry_.end()) return std::nullopt;
  return it->second.connection_id;
}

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
}

void SessionService::set_connection(const std::string& session_id, const std::string& connection_id) {
  const std::shared_ptr<std::mutex> session_mutex = pool_->session_lock(session_id);
  std::lock_guard session_guard(*session_mutex);
  const std::optional<EditorSession> session = get(session_id);
  if (!session) throw AppError::from_kind(AppErrorKind::SESSION_002);
  // Only the check and the connect matter here; the handle goes at once.
  try {
    pool_get_provider(*pool_, connection_id);
  } catch (const AppError& error) {
    if (!error.is(AppErrorKind::CONN_002) || !connect_stored_ || !connect_stored_(connection_id)) throw;
    pool_get_provider(*pool_, connection_id);
  }

  std::shared_ptr<std::mutex> old_mutex;
  std::unique_lock<std::mutex> old_guard;
  const std::optional<std::string>& old = session->connection_id;
  if (old && *old != connection_id) {
    old_mutex = pool_->operation_lock(*old);
    old_guard = std::unique_lock(*old_mutex);
    if (pool_->lease_holder(*old) == session_id) {
      const auto live = pool_->live_entry(*old);
      if (live && lease_provider(live->handle, {CallClass::UserStatement})->is_in_transaction())
        throw AppError::from_kind(AppErrorKind::TX_001);
    }
  }
  std::unique_lock lock(registry_mutex_);
  auto it = registry_.find(session_id);
  if (it == registry_.end()) throw AppError::from_kind(AppErrorKind::SESSION_002);
  it->second.connection_id = connection_id;
  it->second.last_activity = clock_->now();
}

QueryResult SessionService::execute_query(const std::string& session_id, const SessionStatement& statement) {
  return run_statement(session_id, statement, std::nullopt);
}

QueryResult SessionService::execute_query_transactional(const std::string& session_id,
                                                        const SessionStatement& statement,
                                                        std::optional<QueryId> query_id) {
  return run_statement(session_id, statement, std::move(query_id));
}

QueryResult SessionService::run_statement(const std::string& session_id, const SessionStatement& statement,
                                          std::optional<QueryId> query_id) {
  std::string connection_id;
  {
    // Counted and refreshed at the start, so the idle cleanup never closes a session under a
    // statement that is still running.
    std::unique_lock lock(registry_mutex_);
    auto it = registry_.find(session_id);
    if (it == registry_.end()) throw AppError::from_kind(AppErrorKind::SESSION_002);
    if (!it->second.connection_id) throw AppError::from_kind(AppErrorKind::SESSION_003);
    connection_id = *it->second.connection_id;
    ++it->second.statements_running;
    it->second.last_activity = clock_->now();
  }
  ExecuteOptions options;
  options.save_to_history = statement.save_to_history;
  options.user_authored = true;
  options.tab_id = statement.tab_id;
  options.params = statement.params;
  options.tracked = query_id.has_value();
  options.query_id = std::move(query_id);
  options.session_id = session_id;
  TransactionControl typed = TransactionControl::None;

  std::optional<QueryResult> result;
  std::exception_ptr failure;
  try {
    result = database_->execute_query(connection_id, statement.sql, options,
                                      ExecuteControl{nullptr, nullptr, &typed});
  } catch (...) {
    failure = std::current_exception();
  }
  bool found = false;
  {
    std::unique_lock lock(registry_mutex_);
    auto it = registry_.find(session_id);
    if (it != registry_.end()) {
      found = true;
      EditorSession& session = it->second;
      --session.statements_running;
      session.last_activity = clock_->now();
      // A typed transaction statement is the session's begin, commit or rollback.
      if (typed == TransactionControl::Begin) {
        session.transaction_state = TransactionState::Active;
      } else if (typed == TransactionControl::Commit &&
                 session.transaction_state == TransactionState::Active) {
        session.transaction_state = TransactionState::Committed;
      } else if (typed == TransactionControl::Rollback &&
                 session.transaction_state == TransactionState::Active) {
        session.transaction_state = TransactionState::RolledBack;
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  // Closed while the statement ran: it has run, but the session it belonged to is gone.
  if (!found) throw AppError::from_kind(AppErrorKind::SESSION_002);
  return std::move(*result);
}

}  // namespace quillmere
