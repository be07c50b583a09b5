#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "domain/backup_restore/ports/backup_restore_provider.h"

namespace quillmere {

class CliToolManager;

// What the PostgreSQL tools are told of the connection besides the environment.
struct PgConnectionParams {
  std::string host;
  std::uint16_t port = 5432;
  std::string user;
  std::string database;
};

// Backs up with pg_dump and restores with pg_restore or psql (plain SQL), looked up under
// "postgresql". The password reaches the tools only as PGPASSWORD.
class PostgresBackupEngine final : public BackupRestoreProvider {
 public:
  explicit PostgresBackupEngine(std::shared_ptr<CliToolManager> cli_tools)
      : cli_tools_(std::move(cli_tools)) {}

  BackupResult backup(const BackupConfig& config, const std::string& url, const ConnectionConfig& connection,
                      const ProgressCallback& progress, const CancelFlag& cancel) override;
  BackupResult restore(const RestoreConfig& config, const std::string& url,
                       const ConnectionConfig& connection, const ProgressCallback& progress,
                       const CancelFlag& cancel) override;
  std::optional<ToolCheckResult> check_tools(std::optional<std::uint32_t> server_major) override;
  std::vector<std::string> restore_file_extensions() const override;
  std::optional<std::string> detect_restore_format(const std::string& path) const override;
  std::vector<std::string> required_tools() const override;
  bool requires_tool_version_match() const override { return true; }
  BackupCapabilities capabilities() const override;
  // A folder for the directory format.
  BackupOutputKind backup_output_kind(const BackupConfig& config) const override;
  // A folder with pg_dump's table of contents (toc.dat).
  bool folder_holds_dump(const BackupConfig& config, const std::string& folder) const override;
  std::vector<std::string> list_databases(const std::string& url,
                                          const ConnectionConfig& connection) override;
  void create_database(const std::string& url, const std::string& name) override;

 private:
  std::shared_ptr<CliToolManager> cli_tools_;
};

// Throws BACKUP_001 when the connection has no host (a connection string alone is not enough).
PgConnectionParams pg_connection_params(const ConnectionConfig& connection,
                                        const std::optional<std::string>& database);
// "-h" host "-p" port ["-U" user] ["-d" "dbname='…'"]: the database goes as a quoted connection
// string, so a name holding "=" stays a name instead of becoming connection settings.
std::vector<std::string> pg_connection_args(const PgConnectionParams& params);
// PGPASSWORD and the PGSSL* settings of the connection.
std::map<std::string, std::string> pg_tool_env(const ConnectionConfig& connection);
// PGPASSWORD from the URL's password (or a key=value string's), as libpq decodes it. Throws
// BACKUP_001 for a text libpq cannot read.
std::map<std::string, std::string> pg_env_from_url(const std::string& url);
// The URL's settings as a key=value connection string without the password, the database replaced
// when one is given: what psql is handed, while the password goes through PGPASSWORD.
std::string pg_conninfo_without_password(const std::string& url, const std::optional<std::string>& database);
std::optional<std::string> pg_detect_restore_format(const std::string& path);

}  // namespace quillmere
