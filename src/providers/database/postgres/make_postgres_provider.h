#pragma once

#include <memory>

#include "providers/database/provider_registry.h"

namespace quillmere {

// The factory's constructor for postgresql, cockroachdb and redshift: a PostgresProvider with
// the flavour of the kind. Only allocates.
std::unique_ptr<DatabaseProvider> make_postgres_provider(ProviderBuild build);

}  // namespace quillmere
