#include <spdlog/spdlog.h>

#include <mutex>

#include "domain/database/provider_handle.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_close.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "providers/database/runtime/query_tracker.h"
#include "services/database/database_service.h"
#include "services/database/transaction_cache_check.h"
#include "services/sessions/session_service.h"
#include "support/error/app_error.h"

namespace quillmere {

void SessionService::release_transaction(const EditorSession& removed) {
  const std::string& connection_id = *removed.connection_id;
  if (removed.transaction_state != TransactionState::Active ||
      pool_->lease_holder(connection_id) != removed.session_id) {
    return;
  }
  try {
    const ProviderHandle handle = pool_get_provider(*pool_, connection_id);
    ProviderLease provider = lease_provider(handle, {CallClass::UserStatement});
    end_transaction_with_cache_check(*provider, database_->registry(), connection_id, true);
  } catch (const std::exception& e) {
    // A connection whose transaction cannot be rolled back must not be handed to anyone else
    // with it still open: it is dropped and rebuilt on next use.
    spdlog::warn("closing session {}: rollback on {} failed ({}); closing the connection", removed.session_id,
                 connection_id, e.what());
    try {
      pool_close_step(*pool_, connection_id);
    } catch (const std::exception& close_error) {
      spdlog::warn("closing connection {} failed: {}", connection_id, close_error.what());
    }
  }
  pool_->release_lease(connection_id);
}

void SessionService::stop_statements(const EditorSession& removed) {
  // A cancel of an id that has not registered yet is kept for it: the statement comes cancelled.
  for (const QueryId& query_id : removed.running_queries) cancel_query(*tracker_, query_id);
  // Statements of other commands run in the session's name.
  cancel_session_queries(*tracker_, removed.session_id);
}

void SessionService::close(const std::string& session_id) {
  const std::shared_ptr<std::mutex> session_mutex = pool_->session_lock(session_id);
  std::lock_guard session_guard(*session_mutex);
  std::optional<EditorSession> session;
  {
    // Removed first: no statement of the session starts from here on, and each one in progress is
    // named in the record. The close never waits for them: it stops them.
    std::unique_lock lock(registry_mutex_);
    auto it = registry_.find(session_id);
    if (it == registry_.end()) throw AppError::from_kind(AppErrorKind::SESSION_002);
    session = std::move(it->second);
    registry_.erase(it);
  }
  stop_statements(*session);
  if (!session->connection_id) return;
  const std::shared_ptr<std::mutex> operation_mutex = pool_->operation_lock(*session->connection_id);
  std::lock_guard operation_guard(*operation_mutex);
  release_transaction(*session);
}

std::size_t SessionService::close_idle_sessions(std::chrono::seconds threshold) {
  const UtcDateTime cutoff = clock_->now() - threshold;
  const auto idle = [&](const EditorSession& session) {
    return session.last_activity < cutoff && session.running_queries.empty();
  };
  std::vector<std::string> selected;
  {
    std::shared_lock lock(registry_mutex_);
    for (const auto& [id, session] : registry_) {
      if (idle(session)) selected.push_back(id);
    }
  }
  for (const std::string& session_id : selected) cancel_session_queries(*tracker_, session_id);

  std::size_t removed = 0;
  for (const std::string& session_id : selected) {
    const std::shared_ptr<std::mutex> session_mutex = pool_->session_lock(session_id);
    std::lock_guard session_guard(*session_mutex);
    const std::optional<std::string> connection_id = get_connection(session_id);
    std::shared_ptr<std::mutex> operation_mutex;
    std::unique_lock<std::mutex> operation_guard;
    if (connection_id) {
      operation_mutex = pool_->operation_lock(*connection_id);
      operation_guard = std::unique_lock(*operation_mutex);
    }
    std::optional<EditorSession> session;
    {
      // Asked again: a statement may have started since the selection, and it keeps the session.
      std::unique_lock lock(registry_mutex_);
      auto it = registry_.find(session_id);
      if (it == registry_.end() || !idle(it->second) || it->second.connection_id != connection_id) continue;
      session = std::move(it->second);
      registry_.erase(it);
    }
    if (session->connection_id) release_transaction(*session);
    ++removed;
  }
  spdlog::info("cleanup_inactive threshold_seconds={} removed={}", threshold.count(), removed);
  return removed;
}

}  // namespace quillmere
