#include "providers/database/clickhouse/provider/make_clickhouse_provider.h"

#include "providers/database/clickhouse/provider/clickhouse_provider.h"

namespace quillmere {

std::unique_ptr<DatabaseProvider> make_clickhouse_provider(ProviderBuild build) {
  return std::make_unique<ClickHouseProvider>(std::move(build.config));
}

}  // namespace quillmere
