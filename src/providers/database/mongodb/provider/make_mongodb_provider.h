#pragma once

#include <memory>

#include "providers/database/provider_registry.h"

namespace quillmere {

// The factory's constructor for mongodb. Only allocates.
std::unique_ptr<DatabaseProvider> make_mongodb_provider(ProviderBuild build);

}  // namespace quillmere
