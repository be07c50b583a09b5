#pragma once

#include <memory>

#include "providers/database/provider_registry.h"

namespace quillmere {

// The factory's constructor for clickhouse: an unconnected ClickHouseProvider. Only allocates.
std::unique_ptr<DatabaseProvider> make_clickhouse_provider(ProviderBuild build);

}  // namespace quillmere
