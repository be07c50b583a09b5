#include "providers/backup_restore/factory.h"

#include "providers/backup_restore/clients/cockroachdb/cockroach_engine.h"
#include "providers/backup_restore/clients/mongodb.h"
#include "providers/backup_restore/clients/mssql.h"
#include "providers/backup_restore/clients/mysql.h"
#include "providers/backup_restore/clients/oracle/provider.h"
#include "providers/backup_restore/clients/postgres.h"
#include "providers/backup_restore/clients/redis.h"
#include "providers/backup_restore/clients/sqlite.h"
#include "providers/backup_restore/utils/cli_manager.h"

namespace quillmere {

std::unique_ptr<BackupRestoreProvider> create_backup_provider(DatabaseType type,
                                                              std::shared_ptr<CliToolManager> cli_tools) {
  switch (type) {
    case DatabaseType::Postgresql:
      return std::make_unique<PostgresBackupEngine>(std::move(cli_tools));
    case DatabaseType::Mysql:
      return std::make_unique<MysqlBackupEngine>(std::move(cli_tools), false);
    case DatabaseType::Mariadb:
      return std::make_unique<MysqlBackupEngine>(std::move(cli_tools), true);
    case DatabaseType::Cockroachdb:
      return std::make_unique<CockroachBackupEngine>();
    case DatabaseType::Mongodb:
      return std::make_unique<MongoBackupEngine>(std::move(cli_tools));
    case DatabaseType::Mssql:
      return std::make_unique<MssqlBackupEngine>();
    case DatabaseType::Oracle:
      // The client library is looked for in the managed driver folder, the same base folder the
      // shared tool manager keeps its tools under.
      return std::make_unique<OracleBackupEngine>(std::make_shared<const std::filesystem::path>(
          cli_tools ? cli_tools->tools_base_dir() : std::filesystem::path()));
    case DatabaseType::Redis:
      return std::make_unique<RedisBackupEngine>();
    default:
      return std::make_unique<SqliteBackupEngine>(type);
  }
}

}  // namespace quillmere
