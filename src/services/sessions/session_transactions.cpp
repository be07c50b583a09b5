#include <mutex>

#include "domain/database/provider_handle.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "services/database/transaction_cache_check.h"
#include "services/sessions/session_service.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// The session's connection, or SESSION_002 / SESSION_003.
std::string connection_of(const std::optional<EditorSession>& session) {
  if (!session) throw AppError::from_kind(AppErrorKind::SESSION_002);
  if (!session->connection_id) throw AppError::from_kind(AppErrorKind::SESSION_003);
  return *session->connection_id;
}

}  // namespace

// The operation lock is the one batches and structure changes hold, so no session transaction
// starts or ends inside one of those.
void SessionService::begin_transaction(const std::string& session_id) {
  const std::shared_ptr<std::mutex> session_mutex = pool_->session_lock(session_id);
  std::lock_guard session_guard(*session_mutex);
  const std::string connection_id = connection_of(get(session_id));
  const std::shared_ptr<std::mutex> operation_mutex = pool_->operation_lock(connection_id);
  std::lock_guard operation_guard(*operation_mutex);
  if (get_connection(session_id) != connection_id) throw AppError::from_kind(AppErrorKind::SESSION_003);

  const ProviderHandle handle = pool_get_provider(*pool_, connection_id);
  ProviderLease provider = lease_provider(handle, {CallClass::UserStatement});
  // Whoever opened it, an open transaction is not this begin's to join.
  if ((*provider).is_in_transaction()) throw AppError::from_kind(AppErrorKind::TX_001);
  {
    // The provider has none, so the sessions that thought theirs open lost it.
    std::unique_lock lock(registry_mutex_);
    const UtcDateTime now = clock_->now();
    for (auto& [id, session] : registry_) {
      if (session.connection_id == connection_id && session.transaction_state == TransactionState::Active) {
        session.transaction_state = TransactionState::RolledBack;
        session.last_activity = now;
      }
    }
  }
  pool_->release_lease(connection_id);
  run_with_tx_cache_check(*provider, database_->registry(), connection_id,
                          [&] { (*provider).begin_transaction(); });
  pool_->lease(connection_id, session_id);
  set_state(session_id, TransactionState::Active);
  // A provider replaced or removed after the begin and before the session was marked took the
  // transaction along unseen by connection_dropped: it is lost as those it saw.
  const std::optional<LiveProviderEntry> live = pool_->live_entry(connection_id);
  if (!live || live->handle != handle) connection_dropped(connection_id);
}

void SessionService::commit_transaction(const std::string& session_id) { end_transaction(session_id, false); }

void SessionService::rollback_transaction(const std::string& session_id) {
  end_transaction(session_id, true);
}

void SessionService::end_transaction(const std::string& session_id, bool rollback) {
  const std::shared_ptr<std::mutex> session_mutex = pool_->session_lock(session_id);
  std::lock_guard session_guard(*session_mutex);
  const std::optional<EditorSession> session = get(session_id);
  if (!session) throw AppError::from_kind(AppErrorKind::SESSION_002);
  if (session->transaction_state != TransactionState::Active) throw AppError::from_kind(AppErrorKind::TX_005);
  const std::string connection_id = connection_of(session);
  const std::shared_ptr<std::mutex> operation_mutex = pool_->operation_lock(connection_id);
  std::lock_guard operation_guard(*operation_mutex);
  if (get_connection(session_id) != connection_id) throw AppError::from_kind(AppErrorKind::SESSION_003);

  const ProviderHandle handle = pool_get_provider(*pool_, connection_id);
  std::optional<ProviderLease> provider(lease_provider(handle, {CallClass::UserStatement}));
  if (!(**provider).is_in_transaction()) {
    // Gone on the server (a reconnect, say): the session's transaction ended without it.
    provider.reset();
    pool_->release_lease(connection_id);
    set_state(session_id, TransactionState::RolledBack);
    throw AppError::from_kind(AppErrorKind::TX_005);
  }
  if (pool_->lease_holder(connection_id) != session_id) {
    // The open transaction is not this session's; it is left as it is.
    provider.reset();
    set_state(session_id, TransactionState::RolledBack);
    throw AppError::from_kind(AppErrorKind::TX_005);
  }
  // A failure keeps the session active and its lease, so the user can retry or roll back.
  end_transaction_with_cache_check(**provider, database_->registry(), connection_id, rollback);
  pool_->release_lease(connection_id);
  set_state(session_id, rollback ? TransactionState::RolledBack : TransactionState::Committed);
}

}  // namespace quillmere
