#include <spdlog/spdlog.h>

#include <mutex>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_close.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/pool_status.h"
#include "providers/database/runtime/provider_lease.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "repositories/connections/connection_lifecycle_repository.h"
#include "repositories/connections/connection_rows.h"
#include "services/connections/connection_endpoint.h"
#include "services/connections/connection_form_validation.h"
#include "services/connections/connection_service.h"
#include "services/connections/lifecycle_state.h"
#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"

namespace quillmere {

namespace {

// The connection was opened and worked: a failed write of its last-connected time must not make
// it look failed.
void touch_last_connected(Storage& storage, const std::string& id) {
  try {
    repo_touch_last_connected(storage, id, utc_now());
  } catch (const AppError& error) {
    spdlog::warn("connections connect id={}: could not record the last-connected time: {}", id,
                 app_error_fmt(error));
  }
}

// The password in a configuration that is only on its way into the provider configuration, wiped
// however the connect ends.
class PasswordCopy {
 public:
  explicit PasswordCopy(ConnectionConfig& config) : config_(config) {}
  ~PasswordCopy() {
    if (config_.auth && config_.auth->password) wipe_text(*config_.auth->password);
  }
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;

 private:
  ConnectionConfig& config_;
};

// Makes a built connection live only while no disconnect or delete has come since `epoch`, in one
// step with their mark.
PublishGate connect_gate(ConnectEpochs& epochs, const std::string& id, ConnectEpochs::Epoch epoch) {
  return [&epochs, id, epoch](const std::function<void()>& publish) {
    return epochs.publish_if_current(id, epoch, publish);
  };
}

ProviderHandle live_provider(ConnectionPool& pool, const std::string& id) {
  if (!pool_is_connected(pool, id)) throw AppError::from_kind(AppErrorKind::CONN_008);
  auto entry = pool.live_entry(id);
  if (!entry) throw AppError::from_kind(AppErrorKind::CONN_002);
  return entry->handle;
}

}  // namespace

void ConnectionService::connect(const std::string& id, const std::optional<std::string>& password) {
  spdlog::debug("connections connect id={}", id);
  if (password) lifecycle_->runtime_passwords.store(id, *password);
  // Read after the password is kept: a disconnect from here on forgets it and makes this connect lose.
  const ConnectEpochs::Epoch epoch = lifecycle_->connect_epochs.current(id);
  auto lock = lifecycle_->connect_locks.get(id);
  std::lock_guard connecting(*lock);
  run_connect(id, epoch);
}

void ConnectionService::finish_connect(const std::string& id, ConnectEpochs::Epoch epoch) {
  if (lifecycle_->connect_epochs.publish_if_current(id, epoch,
                                                    [&] { lifecycle_->active_connections.add(id); })) {
    return;
  }
  spdlog::debug("connections connect id={}: disconnected or deleted meanwhile; closing what was built", id);
  try {
    pool_close(*pool_, id);
  } catch (const AppError&) {
    // The provider is out of the pool whatever it answered.
  }
  pool_->forget_stored(id);
  throw lost_connect_error(id);
}

AppError ConnectionService::lost_connect_error(const std::string& id) {
  if (lifecycle_->connect_epochs.deleting(id) || !repo_get_connection_lenient(*storage_, cipher_, id))
    return AppError::from_kind(AppErrorKind::RES_001);
  return AppError::from_kind(AppErrorKind::CONN_008);
}

// The connect path; the caller holds the connection's connect lock.
void ConnectionService::run_connect(const std::string& id, ConnectEpochs::Epoch epoch) {
  // The user's connect takes over a connection the server-version query opened for itself.
  lifecycle_->borrowed.take(id);
  // Connecting anew ends the subscriptions made over the connection as it was.
  pubsub_->registry_remove_by_connection(id);
  if (pool_is_connected(*pool_, id)) {
    const auto info = pool_runtime_state_get(*pool_, id);
    if (info && info->state == ConnectionState::Connected) {
      finish_connect(id, epoch);
      return;
    }
    try {
      pool_close(*pool_, id);
    } catch (const AppError&) {
      // The broken provider is gone from the pool either way.
    }
  }

  std::optional<Connection> connection = repo_get_connection(*storage_, cipher_, id);
  if (!connection) throw AppError::from_kind(AppErrorKind::RES_001);
  const PasswordCopy wipe_password(connection->config);
  check_ssl_mode_with_tunnel(connection->config);
  if (auto password = lifecycle_->runtime_passwords.lookup(id); password && connection->config.auth) {
    auto& slot = connection->config.auth->password;
    if (slot) wipe_text(*slot);
    slot.emplace(password->view());
  }
  const PublishGate still_current = connect_gate(lifecycle_->connect_epochs, id, epoch);
  // A disconnect or delete from here on ends the SSH connect (withdraw_host_key_prompts); one that
  // came before the registration is seen by the check after it.
  const SshConnectRegistration ssh_connect(id, std::make_shared<SshConnectAbort>());
  if (!still_current([] {})) throw lost_connect_error(id);
  std::optional<PreparedConnectionEntry> prepared;
  try {
    prepared.emplace(prepare_connection_entry(*connection, host_key_prompter(id), ssh_connect.abort()));
  } catch (const AppError&) {
    // A disconnect withdraws the host-key question, which fails the tunnel: the disconnect is why.
    if (!still_current([] {})) throw lost_connect_error(id);
    throw;
  }
  // Lost to a disconnect meanwhile: nothing was reported after it, nothing stays.
  if (!still_current([] {})) throw lost_connect_error(id);
  bool built = false;
  // The engine's login ends with the tunnel's connect when a disconnect or delete comes.
  const ConnectAbortScope user_connect(ssh_connect.abort());
  try {
    built =
        pool_build_entry(*pool_, id, std::move(prepared->entry), std::move(prepared->tunnel), still_current);
  } catch (const AppError&) {
    // A connect that failed after a disconnect or delete answers what ended it, not how the
    // server link gave up (a timeout, say).
    if (!still_current([] {})) throw lost_connect_error(id);
    throw;
  }
  if (!built) throw lost_connect_error(id);
  finish_connect(id, epoch);
  touch_last_connected(*storage_, id);
}

void ConnectionService::reconnect(const std::string& id) {
  spdlog::debug("connections reconnect id={}", id);
  const ConnectEpochs::Epoch epoch = lifecycle_->connect_epochs.current(id);
  if (!repo_get_connection_lenient(*storage_, cipher_, id)) throw AppError::from_kind(AppErrorKind::RES_001);
  pool_->update_runtime(id, [&](ConnectionRuntimeInfo* info) {
    if (info) runtime_mark_success(*info, pool_->clock().now());
  });
  auto lock = lifecycle_->connect_locks.get(id);
  std::lock_guard connecting(*lock);
  const PublishGate still_current = connect_gate(lifecycle_->connect_epochs, id, epoch);
  bool live = false;
  try {
    live = get_or_create_provider(*pool_, id, still_current);
  } catch (const AppError&) {
    // A tunnel that cannot be reopened: the full connect below reports what is wrong.
  }
  if (!live) {
    // Lost to a disconnect meanwhile: nothing was made live or reported after it.
    if (!still_current([] {})) throw lost_connect_error(id);
    run_connect(id, epoch);
    return;
  }
  lifecycle_->borrowed.take(id);
  finish_connect(id, epoch);
  touch_last_connected(*storage_, id);
}

void ConnectionService::disconnect(const std::string& id) {
  spdlog::debug("connections disconnect id={}", id);
  lifecycle_->connect_epochs.advance(id);
  withdraw_host_key_prompts(*lifecycle_->pending_host_key_prompts, *pool_, id);
  lifecycle_->runtime_passwords.remove(id);
  pubsub_->registry_remove_by_connection(id);
  pool_close(*pool_, id);
}

void ConnectionService::disconnect_all() {
  spdlog::debug("connections disconnect_all");
  lifecycle_->connect_epochs.advance_all();
  withdraw_host_key_prompts(*lifecycle_->pending_host_key_prompts, *pool_, {}, true);
  lifecycle_->runtime_passwords.clear();
  lifecycle_->active_connections.clear();
  pool_close_all(*pool_);
}

void ConnectionService::set_runtime_password(const std::string& id,
                                             const std::optional<std::string>& password) {
  if (password) {
    lifecycle_->runtime_passwords.store(id, *password);
  } else {
    lifecycle_->runtime_passwords.remove(id);
  }
}

void ConnectionService::activate(const std::string& id) {
  repo_set_connection_status(*storage_, id, false, utc_now());
}

void ConnectionService::deactivate(const std::string& id) {
  lifecycle_->active_connections.remove(id);
  repo_set_connection_status(*storage_, id, true, utc_now());
}

std::vector<std::string> ConnectionService::active_connections() const {
  return lifecycle_->active_connections.list();
}

std::optional<std::string> ConnectionService::current_database(const std::string& id) {
  ProviderHandle handle = live_provider(*pool_, id);
  std::string name = lease_provider(handle, core_read_terms(*pool_, id))->current_database();
  if (name.empty()) return std::nullopt;
  return name;
}

void ConnectionService::switch_database(const std::string& id, const std::string& database_name) {
  spdlog::debug("connections switch_database connection_id={} database_name={}", id, database_name);
  ProviderHandle handle = live_provider(*pool_, id);
  // Not a write: a read-only connection may move to another database.
  ProviderLease provider = lease_provider(handle, {CallClass::UserStatement});
  provider->switch_database(database_name);
  // Still under the provider lock, so that a rebuild never sees the old name with the new provider.
  pool_->set_database_override(id, database_name);
}

}  // namespace quillmere
