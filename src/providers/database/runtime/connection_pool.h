#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/connections/connection_runtime.h"
#include "domain/database/database_type.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/provider_handle.h"
#include "domain/database/query_canceller.h"
#include "providers/database/provider_registry.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/locked_map.h"
#include "providers/database/runtime/set_once.h"
#include "providers/database/runtime/tunnel_guard.h"
#include "support/crypto/secret_text.h"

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

  // The connection string may hold the password.
  ~StoredConnectionEntry() { wipe_text(connection_string); }
};

// The catalogue row's name and read-only flag of a connection; none without a row.
using ConnectionAccessLookup = std::function<std::optional<ConnectionFacts>(const std::string&)>;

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
// the material to rebuild it, its runtime record, its tunnel guard, the editor session leasing it
// and the per-connection locks. Shared by std::shared_ptr between setup, the services, the
// heartbeat and the query tracker. Thread-safe: every operation is one short critical section per
// map it touches and never calls a provider; the operations that span several steps (rebuild,
// close, heartbeat) are the pool_* functions of pool_provider.h, pool_close.h, pool_status.h and
// pool_heartbeat.h, built on these.
//
// Per connection, where several locks are held, they are taken in this order: the session lock,
// the operation lock, the creation lock, then the provider lock (the ProviderHandle).
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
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
  // Set once by the services: cancels every query running on a connection and waits for the
  // answers (each within the connection's cancel answer bound). Closes run it first.
  void set_query_stopper(std::function<void(const std::string&)> stopper) {
    query_stopper_.set(std::move(stopper));
  }
  void stop_queries(const std::string& connection_id) const;
  // Set once by the services: the catalogue row of a connection, which an edit may have made
  // read-only since its provider was built.
  void set_access_lookup(ConnectionAccessLookup lookup) { access_lookup_.set(std::move(lookup)); }
  // The connection's name (the row's, or the id without a row) and whether it is read-only, by the
  // settings its live provider was built with (the provider made its server sessions read-only
  // from them) or by its catalogue row: either one makes it read-only. Never calls a provider.
  ConnectionFacts connection_facts(const std::string& connection_id) const;
  // The connection's name when it is read-only.
  std::optional<std::string> read_only_name(const std::string& connection_id) const;
  // Stops every statement running on the connection's provider, tracked or not, through its
  // canceller (QueryCanceller::stop_all); nothing without one. Never throws.
  void stop_all_statements(const std::string& connection_id) const;

  // The canceller of the connection's live provider, or of one that is being closed: a cancel
  // that comes while a close waits for the provider still reaches its statement.
  std::shared_ptr<QueryCanceller> canceller_for(const std::string& connection_id) const;
  // How long a cancel or a close of the connection waits for the engine (its stored setting).
  std::chrono::milliseconds cancel_answer_bound(const std::string& connection_id) const;
  // A provider removed from the live map and not disconnected yet; forgetting takes it out only
  // while it is still that provider.
  void keep_closing(const std::string& connection_id, LiveProviderEntry entry);
  void forget_closing(const std::string& connection_id, const ProviderHandle& handle);

  // Live providers. Inserting and removing tell the connection-dropped callback; a removed
  // provider is handed back to be disconnected by the caller, outside the pool.
  std::optional<LiveProviderEntry> live_entry(const std::string& connection_id) const;
  bool has_live(const std::string& connection_id) const;
  std::vector<std::pair<std::string, LiveProviderEntry>> live_entries() const;
  // Installs `handle`, replacing (not disconnecting) any previous provider.
  void insert_live(const std::string& connection_id, ProviderHandle handle);
  std::optional<LiveProviderEntry> remove_live(const std::string& connection_id);
  // Every live provider and every tunnel guard, for the exit pass.
  std::vector<std::pair<std::string, LiveProviderEntry>> remove_all_live();

  // Runtime records. `change(ConnectionRuntimeInfo*)` gets nullptr for a connection without one;
  // the upsert makes it with `make()`. Both run under the records' lock: no provider calls there.
  std::optional<ConnectionRuntimeInfo> runtime_state(const std::string& connection_id) const;
  std::vector<std::pair<std::string, ConnectionRuntimeInfo>> runtime_states() const;
  template <class F>
  auto update_runtime(const std::string& connection_id, F&& change) {
    return runtime_.update(connection_id, std::forward<F>(change));
  }
  template <class Make, class F>
  auto upsert_runtime(const std::string& connection_id, Make&& make, F&& change) {
    return runtime_.upsert(connection_id, std::forward<Make>(make), std::forward<F>(change));
  }
  void forget_runtime(const std::string& connection_id);

  // Stored entries, the material of rebuilds.
  std::optional<StoredConnectionEntry> stored_entry(const std::string& connection_id) const;
  bool has_stored(const std::string& connection_id) const;
  // Stores `entry`, keeping the database override of an earlier entry when `entry` has none.
  void store_entry(const std::string& connection_id, StoredConnectionEntry entry);
  void forget_stored(const std::string& connection_id);
  // These change an existing entry only.
  void set_database_override(const std::string& connection_id, std::optional<std::string> database);
  void set_connection_string(const std::string& connection_id, std::string connection_string);

  // The tunnel guard kept for the connection, or null; keeping null drops it.
  std::shared_ptr<TunnelGuard> tunnel_guard(const std::string& connection_id) const;
  void keep_tunnel_guard(const std::string& connection_id, std::shared_ptr<TunnelGuard> guard);

  // The editor session holding the connection for an open transaction.
  std::optional<std::string> lease_holder(const std::string& connection_id) const;
  void lease(const std::string& connection_id, std::string session_id);
  void release_lease(const std::string& connection_id);

  // Held by a rebuild from start to end: one rebuild per connection at a time.
  std::shared_ptr<std::mutex> creation_lock(const std::string& connection_id) {
    return creation_locks_.get(connection_id);
  }
  // Held by closes, session closes, teardown and the session transaction commands.
  std::shared_ptr<std::mutex> operation_lock(const std::string& connection_id) {
    return operation_locks_.get(connection_id);
  }
  // Keyed by session id; held while an editor session is closed.
  std::shared_ptr<std::mutex> session_lock(const std::string& session_id) {
    return session_locks_.get(session_id);
  }

 private:
  void notify_connection_dropped(const std::string& connection_id) const;

  const ProviderBuilder builder_;
  const std::shared_ptr<const Clock> clock_;
  const PoolOptions options_;
  SetOnce<std::shared_ptr<const EventEmitter>> emitter_;
  SetOnce<std::function<void(const std::string&)>> connection_dropped_;
  SetOnce<std::function<void(const std::string&)>> query_stopper_;
  SetOnce<ConnectionAccessLookup> access_lookup_;
  LockedMap<LiveProviderEntry> live_;
  LockedMap<LiveProviderEntry> closing_;
  LockedMap<ConnectionRuntimeInfo> runtime_;
  LockedMap<StoredConnectionEntry> stored_;
  LockedMap<std::shared_ptr<TunnelGuard>> tunnel_guards_;
  LockedMap<std::string> leases_;
  KeyedLocks creation_locks_;
  KeyedLocks operation_locks_;
  KeyedLocks session_locks_;
};

}  // namespace quillmere
