/*
 * Keeps the passwords in a map behind one mutex, handing out copies rather than references into
 * it.
 */
#include "services/connections/runtime_passwords.h"

namespace quillmere {

void RuntimePasswords::store(const std::string& connection_id, std::string_view password) {
  // Built before the lock is taken, which keeps the critical section to the map update.
  SecretText fresh(password);
  std::lock_guard lock(mutex_);
  // The assignment wipes the replaced password.
  passwords_[connection_id] = std::move(fresh);
}

std::optional<SecretText> RuntimePasswords::lookup(const std::string& connection_id) const {
  std::lock_guard lock(mutex_);
  auto it = passwords_.find(connection_id);
  if (it == passwords_.end()) return std::nullopt;
  // Copied under the lock, so a concurrent store or remove cannot touch the entry midway.
  return it->second.copy();
}

void RuntimePasswords::remove(const std::string& connection_id) {
  std::lock_guard lock(mutex_);
  // The map node's destructor wipes the password.
  passwords_.erase(connection_id);
}

void RuntimePasswords::clear() {
  std::lock_guard lock(mutex_);
  passwords_.clear();
}

}  // namespace quillmere
