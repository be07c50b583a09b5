#include "providers/database/runtime/pool_close.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "providers/database/runtime/pool_status.h"
#include "support/error/app_error.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {
namespace {

// How often a close waiting for its provider stops what runs again.
constexpr std::chrono::milliseconds kRestopSlice{200};

// The provider's lock within `bound`, or none. A call that was already waiting for the provider
// when the close stopped the running statements may take the lock before the close does and start
// its own statement: every slice of the wait stops what runs again.
std::optional<ProviderLock> lock_stopping(ConnectionPool& pool, const std::string& connection_id,
                                          const ProviderHandle& handle, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (auto held = handle->try_lock_for(std::clamp(left, std::chrono::milliseconds(0), kRestopSlice))) {
      return held;
    }
    if (left <= kRestopSlice) return std::nullopt;
    pool.stop_all_statements(connection_id);
  }
}

// Disconnects a removed provider once its holder lets go. Within `bound` here, so that the
// disconnect's own error reaches the caller; past it on a thread of its own, so that a close never
// waits longer than the bound for a call that does not come back. The provider stays findable for
// cancels until it is disconnected.
void disconnect_within(ConnectionPool& pool, const std::string& connection_id, const ProviderHandle& handle,
                       std::chrono::milliseconds bound) {
  if (auto held = lock_stopping(pool, connection_id, handle, bound)) {
    try {
      (*held)->disconnect();
    } catch (...) {
      held.reset();
      pool.forget_closing(connection_id, handle);
      throw;
    }
    held.reset();
    pool.forget_closing(connection_id, handle);
    return;
  }
  spdlog::debug(
      "pool close: provider still busy after {} ms, disconnecting when it lets go: "
      "connection_id={}",
      bound.count(), connection_id);
  start_detached_thread([weak = pool.weak_from_this(), connection_id, handle] {
    try {
      handle->lock()->disconnect();
    } catch (const std::exception&) {
      // Nobody waits for this disconnect any more; the connection is gone from the pool already.
    }
    if (auto pool = weak.lock()) pool->forget_closing(connection_id, handle);
  });
}

}  // namespace

void pool_close_step(ConnectionPool& pool, const std::string& connection_id) {
  // First, while the statements' canceller is still found: a close ends what runs, the
  // untracked statements too, which hold the provider the disconnect needs.
  pool.stop_queries(connection_id);
  pool.stop_all_statements(connection_id);
  pool.keep_tunnel_guard(connection_id, nullptr);
  pool.release_lease(connection_id);
  const std::chrono::milliseconds bound = pool.cancel_answer_bound(connection_id);
  auto removed = pool.remove_live(connection_id);
  if (!removed) return;
  pool.keep_closing(connection_id, *removed);
  disconnect_within(pool, connection_id, removed->handle, bound);
  pool.set_database_override(connection_id, std::nullopt);
  pool_set_state(pool, connection_id, ConnectionState::Disconnected, StatusOrigin::System);
}

void pool_close(ConnectionPool& pool, const std::string& connection_id) {
  auto operation_lock = pool.operation_lock(connection_id);
  std::lock_guard operating(*operation_lock);
  pool_close_step(pool, connection_id);
}

bool pool_is_connected(ConnectionPool& pool, const std::string& connection_id) {
  auto entry = pool.live_entry(connection_id);
  if (!entry) return false;
  // A provider a call holds is in use, so connected: a delete or a disconnect asking must not
  // wait behind the statement it is about to stop.
  std::optional<ProviderLock> free = entry->handle->try_lock();
  return !free || (*free)->is_connected();
}

void pool_close_all(ConnectionPool& pool) {
  // Every connection's queries are cancelled before any provider leaves the pool, so that each
  // cancel still finds its canceller.
  const auto live = pool.live_entries();
  std::vector<std::thread> stops;
  stops.reserve(live.size());
  for (const auto& [connection_id, entry] : live) {
    stops.emplace_back([&pool, id = connection_id] {
      pool.stop_queries(id);
      pool.stop_all_statements(id);
    });
  }
  for (auto& thread : stops) thread.join();

  auto removed = pool.remove_all_live();
  std::vector<std::thread> disconnects;
  disconnects.reserve(removed.size());
  for (auto& [connection_id, entry] : removed) {
    pool.keep_closing(connection_id, entry);
    disconnects.emplace_back([&pool, id = connection_id, handle = std::move(entry.handle)] {
      try {
        disconnect_within(pool, id, handle, pool.cancel_answer_bound(id));
      } catch (const std::exception&) {
        // At exit a failed disconnect changes nothing; the others still run.
      }
    });
  }
  for (auto& thread : disconnects) thread.join();
}

}  // namespace quillmere
