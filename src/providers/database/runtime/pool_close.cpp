#include "providers/database/runtime/pool_close.h"

#include <mutex>
#include <thread>
#include <vector>

#include "providers/database/runtime/pool_status.h"
#include "support/error/app_error.h"

namespace quillmere {

void pool_close_step(ConnectionPool& pool, const std::string& connection_id) {
  pool.keep_tunnel_guard(connection_id, nullptr);
  pool.release_lease(connection_id);
  auto removed = pool.remove_live(connection_id);
  if (!removed) return;
  removed->handle->lock()->disconnect();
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
  return entry && entry->handle->lock()->is_connected();
}

void pool_close_all(ConnectionPool& pool) {
  auto removed = pool.remove_all_live();

  std::vector<std::thread> disconnects;
  disconnects.reserve(removed.size());
  for (auto& [connection_id, entry] : removed) {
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
