#include "providers/database/clickhouse/provider/make_clickhouse_provider.h"
#include "providers/database/mongodb/provider/make_mongodb_provider.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "providers/database/mysql/make_mysql_provider.h"
#include "providers/database/oracle/oracle_client_loading.h"
#include "providers/database/oracle/oracle_provider.h"
#include "providers/database/postgres/make_postgres_provider.h"
#include "providers/database/provider_registry.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/sqlite/sqlite_provider.h"

namespace quillmere {

// One line per database kind that has a provider, e.g.
//   {DatabaseType::Sqlite, make_sqlite_provider},
// where make_sqlite_provider(ProviderBuild) is declared by the engine's directory. Kinds not
// listed here are refused by the factory as not yet supported.
const ProviderRegistry& builtin_provider_registry() {
  static const ProviderRegistry registry({
      {DatabaseType::Postgresql, make_postgres_provider},
      {DatabaseType::Cockroachdb, make_postgres_provider},
      {DatabaseType::Redshift, make_postgres_provider},
      {DatabaseType::Sqlite, make_sqlite_provider},
      {DatabaseType::Mysql, make_mysql_provider},
      {DatabaseType::Mariadb, make_mysql_provider},
      {DatabaseType::Mssql, make_sql_server_provider},
      {DatabaseType::Mongodb, make_mongodb_provider},
      {DatabaseType::Clickhouse, make_clickhouse_provider},
      {DatabaseType::Oracle, make_oracle_provider, describe_oracle_client_library, {19, 11, 23}},

      {DatabaseType::Redis, make_redis_provider},
  });
  return registry;
}

}  // namespace quillmere
