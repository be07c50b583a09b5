#include "services/assistant/tools/turn_databases.h"

#include <optional>

#include "providers/database/runtime/cancellable_lock.h"
#include "support/error/connection_errors.h"

namespace quillmere {

ProviderHandle TurnDatabases::in_database(const ProviderHandle& source, const std::string& database,
                                          const LeaseTerms& terms) {
  {
    std::lock_guard lock(mutex_);
    if (source_.lock() == source && database_ == database) return clone_;
  }
  // Not under mutex_: the wait for the provider is another task's to end.
  std::optional<ProviderLock> held = lock_until(*source, terms.cancelled, terms.deadline);
  if (!held) {
    throw connection_acquire_error(
        "the connection is busy with another statement; try again once it has ended, or cancel it");
  }
  std::unique_ptr<DatabaseProvider> clone = (*held)->clone_in_database(database);
  ProviderHandle made = clone ? std::make_shared<LockedProvider>(std::move(clone)) : nullptr;
  std::lock_guard lock(mutex_);
  source_ = source;
  database_ = database;
  clone_ = made;
  return made;
}

}  // namespace quillmere
