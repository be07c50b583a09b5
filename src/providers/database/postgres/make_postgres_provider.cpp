/*
 * Loads libpq, then builds the PostgreSQL provider from the build's configuration and adjusts its
 * flavour to the database type.
 */
#include "providers/database/postgres/make_postgres_provider.h"

#include "providers/database/postgres/pg_client_library.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {

std::unique_ptr<DatabaseProvider> make_postgres_provider(ProviderBuild build) {
  load_libpq();
  auto provider = std::make_unique<PostgresProvider>(std::move(build.config));
  switch (build.database_type) {
    case DatabaseType::Cockroachdb:
      provider->set_flavor(PostgresFlavor::CockroachDB);
      break;
    case DatabaseType::Redshift:
      provider->set_flavor(PostgresFlavor::Redshift);
      break;
    // Other types, plain PostgreSQL among them, keep the flavour the provider was constructed
    // with.
    default:
      break;
  }
  return provider;
}

}  // namespace quillmere
