#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/database/database_type.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/provider_handle.h"
#include "domain/database/query_canceller.h"
#include "providers/database/provider_registry.h"
#include "providers/database/utils/clock.h"
#include "providers/database/utils/connection_runtime.h"
#include "providers/database/utils/locked_map.h"
#include "providers/database/utils/set_once.h"
#include "providers/database/utils/tunnel_guard.h"

namespace quillmere {

class EventEmitter;

// The pool's fixed values. The user settings of similar names are not read: these are fixed for
// the life of the process; tests pass shorter ones.
struct PoolOptions {
  std::chrono::milliseconds initial_reconnect_delay{1000};
  std::chrono::milliseconds max_reconnect_delay{30000};
  double reconnect_backoff_multiplier = 2.0;
  std::uint32_t max_reconnect_attempts = 5;
  bool auto_reconnect = true;
  std::chrono::milliseconds lease_duration{3600000};
  std::chrono::seconds heartbeat_interval{30};
  std::chrono::milliseconds ping_limit{10000};
};

// Everything needed to build a connection's provider again.
struct StoredConnectionEntry {
  std::string connection_string;  // rewritten when the tunnel is opened again
  ProviderConnectionConfig config;
  std::optional<std::string> database_override;  // the database the user switched to
  std::optional<std::string> oracle_client_dir;
  std::optional<std::uint32_t> oracle_client_major;
  std::shared_ptr<TunnelReopener> tunnel_reopener;  // set for tunnelled connections
  bool oracle_allow_legacy_auth = false;
  DatabaseType database_type = DatabaseType::Postgresql;
};

struct LiveProviderEntry {
  ProviderHandle handle;
  // Present for providers that stop a running statement without their lock.
  std::shared_ptr<QueryCanceller> canceller;
};

// Builds and connects a provider for `entry`, connecting to `connection_string` (the stored one,
// or the tunnel's new address). Throws the factory's AppError.
using ProviderBuilder =
    std::function<ProviderHandle(const StoredConnectionEntry& entry, const std::string& connection_string)>;

// The builder over the provider factory: the request is made of `driver_root` (the application
// data directory), the entry's kind, settings and Oracle fields, and the address. `registry` must
// outlive the builder.
ProviderBuilder factory_provider_builder(std::string driver_root,
                                         const ProviderRegistry& registry = builtin_provider_registry());

// The process-wide registry of database connections: at most one live provider per connection id,
// the material to rebuild it, its runtime record and the per-connection locks. Shared by
// std::shared_ptr between setup, the services, the heartbeat and the query tracker. Every member
// map is thread-safe on its own; the operations over them are the pool_* functions of
// pool_provider.h, pool_close.h, pool_status.h and pool_heartbeat.h.
//
// Per connection, where several locks are held, they are taken in this order: the session lock,
// the operation lock, the creation lock, then the provider lock (the ProviderHandle).
class ConnectionPool {
 public:
  ConnectionPool(ProviderBuilder builder, std::shared_ptr<const Clock> clock, PoolOptions options = {});

  const PoolOptions& options() const { return options_; }
  const Clock& clock() const { return *clock_; }
  ProviderHandle build_provider(const StoredConnectionEntry& entry,
                                const std::string& connection_string) const {
    return builder_(entry, connection_string);
  }

  // A new, empty pool with this one's builder, clock and options, and its emitter as set now: for
  // providers that must never meet this pool's keys (connection tests).
  std::shared_ptr<ConnectionPool> make_sibling() const;

  // Set once by setup; until then state changes are recorded without events.
  void set_emitter(std::shared_ptr<const EventEmitter> emitter) { emitter_.set(std::move(emitter)); }
  std::shared_ptr<const EventEmitter> emitter() const { return emitter_.get().value_or(nullptr); }
  // Set once by the services: told about every connection whose live provider is replaced or
  // removed, so that caches keyed by the connection forget it.
  void set_connection_dropped(std::function<void(const std::string&)> callback) {
    connection_dropped_.set(std::move(callback));
  }
  void notify_connection_dropped(const std::string& connection_id) const;

  LockedMap<LiveProviderEntry>& live() { return live_; }
  LockedMap<ConnectionRuntimeInfo>& runtime() { return runtime_; }
  const LockedMap<ConnectionRuntimeInfo>& runtime() const { return runtime_; }
  LockedMap<StoredConnectionEntry>& stored() { return stored_; }
  const LockedMap<StoredConnectionEntry>& stored() const { return stored_; }
  LockedMap<std::shared_ptr<TunnelGuard>>& tunnel_guards() { return tunnel_guards_; }
  // Connection id to the editor session holding it for an open transaction.
  LockedMap<std::string>& leases() { return leases_; }
  // Held by a rebuild from start to end: one rebuild per connection at a time.
  KeyedLocks& creation_locks() { return creation_locks_; }
  // Held by closes, session closes, teardown and the session transaction commands.
  KeyedLocks& operation_locks() { return operation_locks_; }
  // Keyed by session id; held while an editor session is closed.
  KeyedLocks& session_locks() { return session_locks_; }

 private:
  const ProviderBuilder builder_;
  const std::shared_ptr<const Clock> clock_;
  const PoolOptions options_;
  SetOnce<std::shared_ptr<const EventEmitter>> emitter_;
  SetOnce<std::function<void(const std::string&)>> connection_dropped_;
  LockedMap<LiveProviderEntry> live_;
  LockedMap<ConnectionRuntimeInfo> runtime_;
  LockedMap<StoredConnectionEntry> stored_;
  LockedMap<std::shared_ptr<TunnelGuard>> tunnel_guards_;
  LockedMap<std::string> leases_;
  KeyedLocks creation_locks_;
  KeyedLocks operation_locks_;
  KeyedLocks session_locks_;
};

}  // namespace quillmere
