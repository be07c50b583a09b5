/*
 * Builds a MysqlProvider from the config it moves out of the build, and marks whether it serves
 * MariaDB.
 */
#include "providers/database/mysql/make_mysql_provider.h"

#include "providers/database/mysql/mysql_provider.h"

namespace quillmere {

std::unique_ptr<DatabaseProvider> make_mysql_provider(ProviderBuild build) {
  auto provider = std::make_unique<MysqlProvider>(std::move(build.config));
  provider->set_mariadb(build.database_type == DatabaseType::Mariadb);
  return provider;
}

}  // namespace quillmere
