#include "providers/database/mongodb/provider/make_mongodb_provider.h"

#include "providers/database/mongodb/provider/mongodb_provider.h"

namespace quillmere {

std::unique_ptr<DatabaseProvider> make_mongodb_provider(ProviderBuild build) {
  return std::make_unique<MongoDbProvider>(std::move(build.config));
}

}  // namespace quillmere
