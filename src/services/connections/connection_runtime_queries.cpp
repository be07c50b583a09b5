/*
 * Answers state questions from what the pool has recorded, without taking the connect lock, so an
 * answer may be outdated by the time it is used.
 */
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_status.h"
#include "services/connections/connection_service.h"

namespace quillmere {

bool ConnectionService::is_healthy(const std::string& id) {
  // A recorded Connected state is not enough: the pool must also hold a live entry.
  if (!pool_->has_live(id)) return false;
  const auto info = pool_runtime_state_get(*pool_, id);
  return info && info->state == ConnectionState::Connected;
}

ConnectionState ConnectionService::runtime_state(const std::string& id) {
  const auto info = pool_runtime_state_get(*pool_, id);
  return info ? info->state : ConnectionState::Idle;
}

std::optional<ConnectionRuntimeInfo> ConnectionService::runtime_info(const std::string& id) {
  return pool_runtime_state_get(*pool_, id);
}

std::vector<std::pair<std::string, ConnectionRuntimeInfo>> ConnectionService::list_runtime_info() {
  return pool_->runtime_states();
}

}  // namespace quillmere
