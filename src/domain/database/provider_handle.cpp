#include "domain/database/provider_handle.h"

namespace quillmere {

void LockedProvider::renew_spare(const ProviderLock& held) {
  // The clone is made outside the spare's lock: a clone_beside running now is not held up.
  std::unique_ptr<DatabaseProvider> spare;
  try {
    spare = (*held).clone_shared();
  } catch (...) {
    // No spare until the next call makes one; clone_shared does not throw by its contract.
  }
  std::lock_guard guard(spare_mutex_);
  spare_.swap(spare);
}

std::unique_ptr<DatabaseProvider> LockedProvider::clone_beside() {
  std::lock_guard guard(spare_mutex_);
  return spare_ ? spare_->clone_shared() : nullptr;
}

void LockedProvider::set_facts_source(std::function<ConnectionFacts()> source) {
  std::lock_guard guard(source_mutex_);
  facts_source_ = std::move(source);
}

std::optional<ConnectionFacts> LockedProvider::connection_facts() const {
  std::function<ConnectionFacts()> source;
  {
    std::lock_guard guard(source_mutex_);
    source = facts_source_;
  }
  if (!source) return std::nullopt;
  return source();
}

}  // namespace quillmere
