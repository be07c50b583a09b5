// The backup service's questions to the engines about connections and kinds: support,
// capabilities, and the databases of a server.
#include "domain/connections/connection.h"
#include "domain/database/database_type_alias.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/url_builder.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/database/database_service.h"
#include "support/error/validation_errors.h"

namespace quillmere {

std::unique_ptr<BackupRestoreProvider> BackupRestoreService::engine_for(
    const std::string& database_type) const {
  const std::optional<DatabaseType> type = database_type_from_alias(database_type);
  if (!type) throw unknown_database_type_error(database_type);
  return engines_(*type, cli_tools_);
}

BackupSupport BackupRestoreService::support(const std::string& connection_id) {
  const Connection connection = load(connection_id);
  const std::string url = build_connection_url(connection.config);
  return engines_(connection.config.type, cli_tools_)->check_support(url);
}

std::vector<std::pair<DatabaseType, BackupCapabilities>> BackupRestoreService::capabilities() const {
  static constexpr DatabaseType kKinds[] = {
      DatabaseType::Postgresql, DatabaseType::Mysql,       DatabaseType::Mariadb,
      DatabaseType::Mongodb,    DatabaseType::Sqlite,      DatabaseType::Redis,
      DatabaseType::Mssql,      DatabaseType::Cockroachdb, DatabaseType::Oracle};
  std::vector<std::pair<DatabaseType, BackupCapabilities>> out;
  for (const DatabaseType type : kKinds) out.emplace_back(type, engines_(type, cli_tools_)->capabilities());
  return out;
}

std::vector<std::string> BackupRestoreService::list_databases(const std::string& connection_id) {
  const Connection connection = load(connection_id);
  const std::string url = build_connection_url(connection.config);
  return engines_(connection.config.type, cli_tools_)->list_databases(url, connection.config);
}

void BackupRestoreService::create_database(const std::string& connection_id, const std::string& name) {
  // The engine runs its own statement, past the execute path's check: the refusal comes first.
  database_->refuse_read_only(connection_id, StatementClassification{false, StatementKind::Ddl});
  const Connection connection = load(connection_id);
  const std::string url = build_connection_url(connection.config);
  const auto engine = engines_(connection.config.type, cli_tools_);
  try {
    engine->create_database(url, name);
  } catch (...) {
    // A refused creation may still have changed the server: the next structure read asks it.
    column_registry_forget_connection(database_->registry(), connection_id);
    throw;
  }
  column_registry_forget_connection(database_->registry(), connection_id);
}

}  // namespace quillmere
