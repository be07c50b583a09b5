/*
 * Loads the two C libraries, then builds the provider, so a failed libbson load throws before any
 * provider exists.
 */
#include "providers/database/mongodb/provider/make_mongodb_provider.h"

#include "providers/database/mongodb/provider/bson_library.h"
#include "providers/database/mongodb/provider/mongoc_library.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"

namespace quillmere {

std::unique_ptr<DatabaseProvider> make_mongodb_provider(ProviderBuild build) {
  // libbson comes first because libmongoc is built on it.
  load_libbson();
  load_libmongoc();
  return std::make_unique<MongoDbProvider>(std::move(build.config));
}

}  // namespace quillmere
