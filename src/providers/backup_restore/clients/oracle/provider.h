#pragma once

#include <filesystem>
#include <memory>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "providers/database/oracle/oracle_client_loading.h"

namespace quillmere {

// Backs up an Oracle database as a file of framed SQL statements (the DDL the server returns and
// one INSERT per row) and restores such a file by replaying it, without any command-line tool.
// Every operation opens its own worker connection and drops it at its end; the engine keeps only
// the managed driver directory, where the client library is looked for, and the client runtime.
class OracleBackupEngine final : public BackupRestoreProvider {
 public:
  explicit OracleBackupEngine(std::shared_ptr<const std::filesystem::path> driver_dir,
                              std::shared_ptr<OracleClientRuntime> runtime = process_oracle_client());

  BackupResult backup(const BackupConfig& config, const std::string& url, const ConnectionConfig& connection,
                      const ProgressCallback& progress, const CancelFlag& cancel) override;
  BackupResult restore(const RestoreConfig& config, const std::string& url,
                       const ConnectionConfig& connection, const ProgressCallback& progress,
                       const CancelFlag& cancel) override;
  std::vector<std::string> restore_file_extensions() const override;
  std::optional<std::string> detect_restore_format(const std::string& path) const override;
  BackupCapabilities capabilities() const override;
  std::vector<std::string> list_databases(const std::string& url,
                                          const ConnectionConfig& connection) override;
  void create_database(const std::string& url, const std::string& name) override;
  std::string backup_connection_url(const BackupConfig& config, const std::string& url) override;
  std::string restore_connection_url(RestoreConfig& config, const std::string& url) override;

 private:
  std::shared_ptr<const std::filesystem::path> driver_dir_;
  std::shared_ptr<OracleClientRuntime> runtime_;
};

}  // namespace quillmere
