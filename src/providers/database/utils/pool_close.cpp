/*
 * Closes one connection or all of them. Entries leave the live map before their providers
 * disconnect, so new lookups no longer find a provider that is going away.
 */
#include "providers/database/utils/pool_close.h"

#include <mutex>
#include <thread>
#include <vector>

#include "providers/database/utils/pool_status.h"
#include "support/error/app_error.h"

namespace quillmere {

// Takes no operation lock itself; pool_close wraps it in one. The stored entry stays, so the
// connection can be rebuilt, but without the database the user had switched to.
void pool_close_step(ConnectionPool& pool, const std::string& connection_id) {
  pool.tunnel_guards().take(connection_id);
  pool.leases().take(connection_id);
  auto removed = pool.live().take(connection_id);
  pool.notify_connection_dropped(connection_id);
  // With nothing live, the guard and lease are still gone and caches still told, but the recorded
  // state stays as it was.
  if (!removed) return;
  removed->handle->lock()->disconnect();
  pool.stored().update(connection_id, [](StoredConnectionEntry* stored) {
    if (stored) stored->database_override.reset();
  });
  pool_set_state(pool, connection_id, ConnectionState::Disconnected, StatusOrigin::System);
}

void pool_close(ConnectionPool& pool, const std::string& connection_id) {
  auto operation_lock = pool.operation_locks().get(connection_id);
  std::lock_guard operating(*operation_lock);
  pool_close_step(pool, connection_id);
}

bool pool_is_connected(ConnectionPool& pool, const std::string& connection_id) {
  auto entry = pool.live().get(connection_id);
  // Waits for the provider lock, so it can block while another thread is using the provider.
  return entry && entry->handle->lock()->is_connected();
}

void pool_close_all(ConnectionPool& pool) {
  auto removed = pool.live().take_all();
  for (const auto& [connection_id, entry] : removed) pool.notify_connection_dropped(connection_id);
  pool.tunnel_guards().take_all();

  std::vector<std::thread> disconnects;
  disconnects.reserve(removed.size());
  for (auto& [connection_id, entry] : removed) {
    // One thread per provider, each owning its handle, so a slow disconnect does not delay the
    // start of the others; the joins below still wait for the slowest.
    disconnects.emplace_back([handle = std::move(entry.handle)] {
      try {
        handle->lock()->disconnect();
      } catch (const std::exception&) {
        // At exit a failed disconnect changes nothing; the others still run.
      }
    });
  }
  for (auto& thread : disconnects) thread.join();
}

}  // namespace quillmere
