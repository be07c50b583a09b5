#include "services/assistant/tools/turn_databases.h"

namespace quillmere {

ProviderHandle TurnDatabases::in_database(DatabaseProvider& held, const std::string& database) {
  std::lock_guard lock(mutex_);
  // A provider rebuilt since (a reconnect) gets a clone of its own.
  if (source_ == &held && database_ == database) return clone_;
  std::unique_ptr<DatabaseProvider> clone = held.clone_in_database(database);
  clone_ = clone ? std::make_shared<LockedProvider>(std::move(clone)) : nullptr;
  source_ = &held;
  database_ = database;
  return clone_;
}

}  // namespace quillmere
