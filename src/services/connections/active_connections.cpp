/*
 * Guards a small ordered list of ids with one mutex; a vector searched from the front keeps the
 * order of adding, which a set would lose.
 */
#include "services/connections/active_connections.h"

#include <algorithm>

namespace quillmere {

void ActiveConnections::add(const std::string& connection_id) {
  std::lock_guard lock(mutex_);
  if (std::find(ids_.begin(), ids_.end(), connection_id) == ids_.end()) ids_.push_back(connection_id);
}

void ActiveConnections::remove(const std::string& connection_id) {
  std::lock_guard lock(mutex_);
  std::erase(ids_, connection_id);
}

void ActiveConnections::clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
}

std::vector<std::string> ActiveConnections::list() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so callers can walk it while others change the list.
  return ids_;
}

}  // namespace quillmere
