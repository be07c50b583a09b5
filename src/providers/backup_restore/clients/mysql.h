#pragma once

#include <memory>
#include <string>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "providers/backup_restore/utils/command_builder.h"

namespace quillmere {

class CliToolManager;

// Backs up with the flavour's dump tool into one SQL file and restores by streaming the file to
// the flavour's client; MySQL and MariaDB tools are never mixed. The password reaches the tools
// only as MYSQL_PWD.
class MysqlBackupEngine final : public BackupRestoreProvider {
 public:
  MysqlBackupEngine(std::shared_ptr<CliToolManager> cli_tools, bool mariadb)
      : cli_tools_(std::move(cli_tools)), mariadb_(mariadb) {}

  BackupResult backup(const BackupConfig& config, const std::string& url, const ConnectionConfig& connection,
                      const ProgressCallback& progress, const CancelFlag& cancel) override;
  BackupResult restore(const RestoreConfig& config, const std::string& url,
                       const ConnectionConfig& connection, const ProgressCallback& progress,
                       const CancelFlag& cancel) override;
  std::optional<ToolCheckResult> check_tools(std::optional<std::uint32_t> server_major) override;
  std::vector<std::string> restore_file_extensions() const override;
  std::optional<std::string> detect_restore_format(const std::string& path) const override;
  std::vector<std::string> required_tools() const override;
  std::optional<std::string> server_flavor() const override;
  BackupCapabilities capabilities() const override;
  std::vector<std::string> list_databases(const std::string& url,
                                          const ConnectionConfig& connection) override;
  void create_database(const std::string& url, const std::string& name) override;

 private:
  const char* flavor() const { return mariadb_ ? "mariadb" : "mysql"; }
  const char* dump_tool() const { return mariadb_ ? "mariadb-dump" : "mysqldump"; }
  const char* client_tool() const { return mariadb_ ? "mariadb" : "mysql"; }

  std::shared_ptr<CliToolManager> cli_tools_;
  bool mariadb_;
};

// Throws BACKUP_001 when the connection has no host. The TLS arguments follow the flavour: MySQL's
// tools take --ssl-mode, MariaDB's --ssl or --skip-ssl and --ssl-verify-server-cert.
MysqlConnectionParams mysql_connection_params(const ConnectionConfig& connection,
                                              const std::optional<std::string>& database, bool mariadb);

}  // namespace quillmere
