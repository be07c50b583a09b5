#include "services/assistant/tools/turn_databases.h"

namespace quillmere {

ProviderHandle TurnDatabases::in_database(const ProviderHandle& source, const std::string& database,
                                          const LeaseTerms& terms) {
  {
    std::lock_guard lock(mutex_);
    if (source_.lock() == source && database_ == database) return clone_;
  }
  // Not under mutex_: the lease may wait for the provider, another task's to free.
  std::unique_ptr<DatabaseProvider> clone = lease_provider(source, terms)->clone_in_database(database);
  ProviderHandle made = clone ? std::make_shared<LockedProvider>(std::move(clone)) : nullptr;
  std::lock_guard lock(mutex_);
  source_ = source;
  database_ = database;
  clone_ = made;
  return made;
}

}  // namespace quillmere
