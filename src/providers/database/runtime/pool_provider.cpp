#include "providers/database/runtime/pool_provider.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <variant>

#include "providers/database/runtime/pool_status.h"
#include "providers/database/runtime/timed_ping.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"

namespace quillmere {

namespace {

// Whether the record says the installed provider failed (in error or disconnected) and, with
// `or_reconnecting`, also when it is due for the heartbeat's reconnect.
bool record_says_failed(const ConnectionPool& pool, const std::string& connection_id, bool or_reconnecting) {
  auto info = pool_runtime_state_get(pool, connection_id);
  return info && (info->state == ConnectionState::Error || info->state == ConnectionState::Disconnected ||
                  (or_reconnecting && info->state == ConnectionState::Reconnecting));
}

std::optional<ProviderHandle> live_handle(ConnectionPool& pool, const std::string& connection_id) {
  auto entry = pool.live_entry(connection_id);
  if (!entry) return std::nullopt;
  return entry->handle;
}

void count_attempt(ConnectionPool& pool, const std::string& connection_id) {
  const UtcDateTime now = pool.clock().now();
  pool.update_runtime(connection_id, [&](ConnectionRuntimeInfo* info) {
    if (!info) return;
    info->attempt_count += 1;
    info->updated_at = now;
  });
}

// The address to connect to: the stored one, or a reopened endpoint's (a new tunnel port, a new
// token), stored for later rebuilds.
std::string connection_address(ConnectionPool& pool, const std::string& connection_id,
                               const StoredConnectionEntry& entry) {
  if (!entry.tunnel_reopener) return entry.connection_string;
  const std::shared_ptr<TunnelGuard> guard = pool.tunnel_guard(connection_id);
  const bool live_tunnel = guard && !guard->finished();
  if (live_tunnel && !entry.tunnel_reopener->renew_on_rebuild()) return entry.connection_string;
  ReopenedTunnel tunnel = entry.tunnel_reopener->reopen();
  pool.keep_tunnel_guard(connection_id, std::move(tunnel.guard));
  pool.set_connection_string(connection_id, tunnel.connection_string);
  return tunnel.connection_string;
}

// A connect that lost to a disconnect leaves the record disconnected without an event: the
// disconnect reported the connection's end already.
void record_lost_connect(ConnectionPool& pool, const std::string& connection_id) {
  const UtcDateTime now = pool.clock().now();
  pool.update_runtime(connection_id, [&](ConnectionRuntimeInfo* info) {
    if (!info || info->state == ConnectionState::Disconnected) return;
    info->state = ConnectionState::Disconnected;
    info->state_version += 1;
    info->updated_at = now;
  });
}

struct NoStoredEntry {};
struct Ready {};
struct Lost {};  // the gate refused: what ended the connect has reported already
using RebuildOutcome = std::variant<Ready, NoStoredEntry, Lost, AppError>;

class PoolProviderLookup : public ProviderLookup {
 public:
  explicit PoolProviderLookup(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
  ProviderHandle get_provider(const std::string& connection_id) override {
    return pool_get_provider(*pool_, connection_id);
  }

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// Disconnects a provider that was never made live; nothing waits for its answer.
void drop_unpublished(const ProviderHandle& handle) {
  try {
    handle->lock()->disconnect();
  } catch (const AppError&) {
  }
}

RebuildOutcome rebuild(ConnectionPool& pool, const std::string& connection_id, const PublishGate& gate) {
  auto creation_lock = pool.creation_lock(connection_id);
  std::lock_guard creating(*creation_lock);

  // A concurrent rebuild may have finished meanwhile: reuse its provider when it answers. One the
  // record still says failed (or due for the heartbeat's reconnect) is not pinged again: on a
  // stalled server that ping alone would take the whole limit before the rebuild even starts.
  const bool failed = record_says_failed(pool, connection_id, true);
  if (auto handle = failed ? std::nullopt : live_handle(pool, connection_id)) {
    if (ping_with_limit(*handle, pool.options().ping_limit, PingLockWait::Wait).alive()) {
      const auto mark = [&] { pool_mark_connected(pool, connection_id); };
      if (gate && !gate(mark)) return Lost{};
      if (!gate) mark();
      return Ready{};
    }
  }
  pool_set_state(pool, connection_id, ConnectionState::Reconnecting, StatusOrigin::System);
  auto entry = pool.stored_entry(connection_id);
  if (!entry) {
    pool_set_error(pool, connection_id, "No stored connection configuration");
    return NoStoredEntry{};
  }
  count_attempt(pool, connection_id);
  const std::string address = connection_address(pool, connection_id, *entry);

  ProviderHandle handle;
  try {
    handle = pool.build_provider(*entry, address);
  } catch (const AppError& error) {
    if (gate && !gate([] {})) {
      record_lost_connect(pool, connection_id);
      return Lost{};
    }
    pool_set_error(pool, connection_id, fmt::format("Failed to create provider: {}", app_error_fmt(error)));
    return error;
  }
  if (entry->database_override) {
    try {
      handle->lock()->switch_database(*entry->database_override);
    } catch (const AppError&) {
      // The provider stays on its configured database.
    }
  }
  const auto publish = [&] {
    pool.insert_live(connection_id, handle);
    pool_mark_connected(pool, connection_id);
  };
  if (gate && !gate(publish)) {
    drop_unpublished(handle);
    record_lost_connect(pool, connection_id);
    return Lost{};
  }
  if (!gate) publish();
  return Ready{};
}

}  // namespace

ProviderHandle pool_get_provider(ConnectionPool& pool, const std::string& connection_id) {
  if (!record_says_failed(pool, connection_id, false)) {
    if (auto handle = live_handle(pool, connection_id)) return *handle;
  }
  if (pool.has_stored(connection_id)) {
    RebuildOutcome outcome = rebuild(pool, connection_id, {});
    if (auto* cause = std::get_if<AppError>(&outcome)) {
      throw AppError(AppErrorKind::CONN_010, fmt::format("Reconnection attempt failed: {}", cause->message()))
          .with_detail("cause", cause->code());
    }
    if (std::holds_alternative<Ready>(outcome)) {
      if (auto handle = live_handle(pool, connection_id)) return *handle;
    }
  }
  throw AppError::from_kind(AppErrorKind::CONN_002);
}

bool get_or_create_provider(ConnectionPool& pool, const std::string& connection_id, const PublishGate& gate) {
  return std::holds_alternative<Ready>(rebuild(pool, connection_id, gate));
}

bool pool_build_entry(ConnectionPool& pool, const std::string& connection_id, StoredConnectionEntry entry,
                      std::shared_ptr<TunnelGuard> guard, const PublishGate& gate) {
  const UtcDateTime now = pool.clock().now();
  pool.upsert_runtime(
      connection_id, [&] { return runtime_info_new(connection_id, now); },
      [&](ConnectionRuntimeInfo& info) {
        info.attempt_count += 1;
        info.updated_at = now;
      });
  pool_set_state(pool, connection_id, ConnectionState::Connecting, StatusOrigin::User);

  std::optional<std::string> kept_override = entry.database_override;
  if (!kept_override) {
    if (auto stored = pool.stored_entry(connection_id)) kept_override = stored->database_override;
  }

  ProviderHandle handle;
  try {
    handle = pool.build_provider(entry, entry.connection_string);
  } catch (const AppError& error) {
    if (!gate || gate([] {})) {
      pool_set_error(pool, connection_id, app_error_fmt(error));
    } else {
      record_lost_connect(pool, connection_id);
    }
    throw;
  }
  if (kept_override) {
    try {
      handle->lock()->switch_database(*kept_override);
    } catch (const AppError&) {
      // The provider stays on its configured database.
    }
  }
  const auto publish = [&] {
    pool.insert_live(connection_id, handle);
    pool.keep_tunnel_guard(connection_id, std::move(guard));
    pool.store_entry(connection_id, std::move(entry));
    pool_set_state(pool, connection_id, ConnectionState::Connected, StatusOrigin::User);
  };
  if (gate && !gate(publish)) {
    drop_unpublished(handle);
    record_lost_connect(pool, connection_id);
    return false;
  }
  if (!gate) publish();
  const UtcDateTime connected_at = pool.clock().now();
  pool.update_runtime(connection_id, [&](ConnectionRuntimeInfo* info) {
    if (info) runtime_set_deadline(*info, pool.options().lease_duration, connected_at);
  });
  return true;
}

std::shared_ptr<ProviderLookup> pool_provider_lookup(std::shared_ptr<ConnectionPool> pool) {
  return std::make_shared<PoolProviderLookup>(std::move(pool));
}

}  // namespace quillmere
