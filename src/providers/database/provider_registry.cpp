/*
 * Finds a database kind's registration by scanning the list in order: the first of duplicates
 * wins, and the returned pointer belongs to the registry.
 */
#include "providers/database/provider_registry.h"

#include <utility>

namespace quillmere {

ProviderRegistry::ProviderRegistry(std::vector<ProviderRegistration> registrations)
    : registrations_(std::move(registrations)) {}

const ProviderRegistration* ProviderRegistry::find(DatabaseType type) const {
  for (const ProviderRegistration& registration : registrations_) {
    if (registration.type == type) return &registration;
  }
  return nullptr;
}

}  // namespace quillmere
