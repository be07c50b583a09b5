/*
 * Pings the live connections on a timer and acts on the answers. A cycle selects connections,
 * starts their pings in groups and hands each outcome to pool_ping_connection, which renews the
 * runtime record or counts a failure; enough failures in a row lead to the error state, then to a
 * scheduled rebuild or a teardown. The counts live in the pool's runtime records and so carry over
 * between cycles, while pings that outlast their limit are kept in the stalled map.
 */
#include "providers/database/runtime/pool_heartbeat.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/pool_status.h"
#include "support/error/app_error.h"
#include "support/runtime/runtime.h"

namespace quillmere {

namespace {

// Failed pings in a row after which a connection counts as lost.
constexpr std::uint32_t kFailuresBeforeLost = 3;

// Pings of one cycle in flight at once: bounds the threads a cycle starts over many connections
// (a stuck ping keeps its thread until its server answers).
constexpr std::size_t kPingsAtOnce = 16;

void record_alive(ConnectionPool& pool, const HeartbeatItem& item) {
  const UtcDateTime now = pool.clock().now();
  pool.update_runtime(item.connection_id, [&](ConnectionRuntimeInfo* info) {
    if (!info) return;
    info->last_ping = now;
    info->consecutive_failures = 0;
    if (info->state != ConnectionState::Connected) {
      info->state = ConnectionState::Connected;
      info->state_version += 1;
    }
    info->updated_at = now;
  });
  // Tests the state at selection, since the record says connected by now. A connection that was
  // connected all along sends no event; one selected in error has its recovery reported.
  if (item.state != ConnectionState::Connected) pool_mark_connected(pool, item.connection_id);
}

// Counts the failure; answers whether the connection now counts as lost.
bool count_failure(ConnectionPool& pool, const std::string& connection_id) {
  const UtcDateTime now = pool.clock().now();
  return pool.update_runtime(connection_id, [&](ConnectionRuntimeInfo* info) {
    if (!info) return false;
    info->consecutive_failures += 1;
    info->updated_at = now;
    // Raised and compared in one update: the first two failures answer false and the third true,
    // and a good ping in between starts again from 0.
    return info->consecutive_failures >= kFailuresBeforeLost;
  });
}

std::chrono::milliseconds backoff_delay(const PoolOptions& options, std::uint32_t retry_count) {
  const double delay = static_cast<double>(options.initial_reconnect_delay.count()) *
                       std::pow(options.reconnect_backoff_multiplier, retry_count);
  // Capped while still a double, because the power can outgrow the integer range and converting
  // such a value is undefined. With 1000 ms, multiplier 2 and a cap of 30000 ms, retry counts 0
  // and 3 give 1000 and 8000 ms, and 5 gives 32000, cut to 30000.
  const double capped = std::min(delay, static_cast<double>(options.max_reconnect_delay.count()));
  return std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

// Answers the "reconnecting" event when a reconnect was scheduled; none means the connection is
// to be torn down.
std::optional<ConnectionStatusEvent> schedule_reconnect(ConnectionPool& pool,
                                                        const std::string& connection_id) {
  const PoolOptions& options = pool.options();
  const UtcDateTime now = pool.clock().now();
  return pool.update_runtime(connection_id,
                             [&](ConnectionRuntimeInfo* info) -> std::optional<ConnectionStatusEvent> {
                               if (!info) return std::nullopt;
                               if (!options.auto_reconnect) {
                                 runtime_set_error(*info, "Connection lost, auto-reconnect disabled", now);
                                 return std::nullopt;
                               }
                               // With a maximum of 3, counts 0, 1 and 2 still schedule, and 3
                               // answers none, which leads to the teardown.
                               if (info->retry_count >= options.max_reconnect_attempts) return std::nullopt;
                               const auto delay = backoff_delay(options, info->retry_count);
                               info->retry_count += 1;
                               info->attempt_count += 1;
                               info->next_retry_at = now + delay;
                               info->state = ConnectionState::Reconnecting;
                               info->state_version += 1;
                               info->updated_at = now;
                               return status_event_of(*info, StatusOrigin::System);
                             });
}

}  // namespace

std::vector<HeartbeatItem> heartbeat_select_entries(ConnectionPool& pool) {
  std::vector<HeartbeatItem> items;
  for (auto& [connection_id, entry] : pool.live_entries()) {
    auto info = pool_runtime_state_get(pool, connection_id);
    // Error is included so that a connection whose provider answers again returns to connected
    // without a rebuild.
    if (!info || (info->state != ConnectionState::Connected && info->state != ConnectionState::Error)) {
      continue;
    }
    items.push_back({connection_id, entry.handle, info->state});
  }
  return items;
}

void pool_ping_connection(const std::shared_ptr<ConnectionPool>& pool, const HeartbeatItem& item,
                          const PingResult& result) {
  const std::string& id = item.connection_id;
  if (result.kind == PingResult::Kind::Busy) {
    spdlog::debug("db_op heartbeat: connection_id={} busy, not pinged", id);
    return;
  }
  if (result.alive()) {
    record_alive(*pool, item);
    return;
  }
  spdlog::debug("db_op heartbeat: connection_id={} {}", id, result.message);
  // Failures count only for a connection selected as connected. Once it is in error, further
  // failed pings stop here, so the same loss is not reported again.
  if (item.state != ConnectionState::Connected || !count_failure(*pool, id)) return;

  // Comes first, so the ping's message is reported before the reconnecting event or the teardown's
  // disconnected one.
  pool_set_error(*pool, id, result.message);
  if (auto reconnecting = schedule_reconnect(*pool, id)) {
    emit_connection_status(*pool, std::move(*reconnecting));
    spdlog::info("db_op heartbeat: connection_id={} lost, reconnect scheduled", id);
    pool_reconnect_task(pool, id);
  } else {
    spdlog::info("db_op heartbeat: connection_id={} lost, giving up", id);
    pool_teardown_connection(*pool, id);
  }
}

void pool_heartbeat_cycle(const std::shared_ptr<ConnectionPool>& pool, StalledPings& stalled) {
  const auto limit = pool->options().ping_limit;
  const auto items = heartbeat_select_entries(*pool);
  // Pings run in groups of at most kPingsAtOnce, each on a thread of its own and each within
  // the full limit from its own start; a group is waited for before the next one starts.
  for (std::size_t first = 0; first < items.size(); first += kPingsAtOnce) {
    const std::size_t last = std::min(items.size(), first + kPingsAtOnce);
    // Null where the previous ping of the connection is still stuck.
    std::vector<std::shared_ptr<PendingPing>> pings;
    pings.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
      auto previous = stalled.find(items[i].connection_id);
      if (previous != stalled.end() && !previous->second->finished()) {
        // The null keeps the slot, since the second loop finds each ping at i - first. Another
        // ping here would tie up one more thread behind the stuck one.
        pings.push_back(nullptr);
        continue;
      }
      stalled.erase(items[i].connection_id);
      pings.push_back(start_ping(items[i].handle, PingLockWait::SkipWhenBusy));
    }
    for (std::size_t i = first; i < last; ++i) {
      const auto& ping = pings[i - first];
      if (!ping) {
        pool_ping_connection(pool, items[i], {PingResult::Kind::TimedOut, ping_timeout_message(limit)});
        continue;
      }
      PingResult result = ping->wait(limit);
      // Kept for the next cycle. If the server hangs from now on, this time-out is failure 1 and
      // the null slots of the next two cycles are 2 and 3, which declares it lost.
      if (result.kind == PingResult::Kind::TimedOut) stalled[items[i].connection_id] = ping;
      pool_ping_connection(pool, items[i], result);
    }
  }
}

void pool_reconnect_task(const std::shared_ptr<ConnectionPool>& pool, const std::string& connection_id) {
  std::chrono::milliseconds delay{1000};
  auto info = pool_runtime_state_get(*pool, connection_id);
  if (info && info->next_retry_at) {
    const auto until =
        std::chrono::duration_cast<std::chrono::milliseconds>(*info->next_retry_at - pool->clock().now());
    // A retry time already past gives a negative span, which becomes 0.
    delay = std::max(until, std::chrono::milliseconds(0));
  }
  // Captured by value, as the task outlives this call. While the record still says reconnecting,
  // the rebuild skips pinging the old provider; if another use has reconnected meanwhile, it pings
  // that provider and keeps it when it answers.
  pool->clock().run_after(delay, [pool, connection_id] {
    try {
      get_or_create_provider(*pool, connection_id);
    } catch (const AppError&) {
      // The tunnel could not be reopened; the record stays reconnecting until the next use.
    }
  });
}

void pool_teardown_connection(ConnectionPool& pool, const std::string& connection_id) {
  auto operation_lock = pool.operation_lock(connection_id);
  std::lock_guard operating(*operation_lock);
  // Removed before the disconnect, so that the live entry no longer hands out a provider about to
  // close.
  auto removed = pool.remove_live(connection_id);
  if (removed) {
    try {
      removed->handle->lock()->disconnect();
    } catch (const AppError&) {
      // The connection is given up either way.
    }
  }
  pool.keep_tunnel_guard(connection_id, nullptr);
  pool.release_lease(connection_id);
  // Makes the end final: pool_get_provider rebuilds only from a stored entry.
  pool.forget_stored(connection_id);
  pool_set_state(pool, connection_id, ConnectionState::Disconnected, StatusOrigin::System);
}

std::shared_ptr<Timer> pool_heartbeat_loop(std::shared_ptr<ConnectionPool> pool, Runtime& runtime) {
  const auto interval = pool->options().heartbeat_interval;
  // Held by the timer's callback, so stalled pings are remembered between cycles. The map has no
  // lock of its own, so cycles must not overlap.
  auto stalled = std::make_shared<StalledPings>();
  return runtime.every(interval, [pool = std::move(pool), stalled] { pool_heartbeat_cycle(pool, *stalled); });
}

}  // namespace quillmere
