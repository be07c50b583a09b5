#pragma once

#include <optional>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "domain/database/database_type.h"

namespace quillmere {

// Backs up and restores SQLite files in the core: an online page copy or a SQL dump, and a
// checked, staged replace or a SQL replay. Holds only the kind it was made for: kinds without an
// engine of their own get this engine's answers, but check_support refuses them, so a server URL
// is never opened as a file. The work runs on the calling task (commands run on the task pool).
class SqliteBackupEngine final : public BackupRestoreProvider {
 public:
  explicit SqliteBackupEngine(DatabaseType kind = DatabaseType::Sqlite) : kind_(kind) {}

  BackupResult backup(const BackupConfig& config, const std::string& url, const ConnectionConfig& connection,
                      const ProgressCallback& progress, const CancelFlag& cancel) override;
  BackupResult restore(const RestoreConfig& config, const std::string& url,
                       const ConnectionConfig& connection, const ProgressCallback& progress,
                       const CancelFlag& cancel) override;
  std::vector<std::string> restore_file_extensions() const override;
  std::optional<std::string> detect_restore_format(const std::string& path) const override;
  BackupCapabilities capabilities() const override;
  BackupSupport check_support(const std::string& url) override;

 private:
  DatabaseType kind_;
};

}  // namespace quillmere
