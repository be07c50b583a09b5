#pragma once

#include <string>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "providers/backup_restore/clients/cockroachdb/cockroach_jobs.h"

namespace quillmere {

// Backs up and restores with CockroachDB's own detached BACKUP and RESTORE jobs into node-local
// collections; no tool runs here. A finished collection can be pulled out of the local
// "qm-cockroach" container. An overwrite restores under a temporary name first, so a failed job
// leaves the existing database as it was.
class CockroachBackupEngine final : public BackupRestoreProvider {
 public:
  explicit CockroachBackupEngine(JobTiming timing = JobTiming::system()) : timing_(std::move(timing)) {}

  BackupResult backup(const BackupConfig& config, const std::string& url, const ConnectionConfig& connection,
                      const ProgressCallback& progress, const CancelFlag& cancel) override;
  BackupResult restore(const RestoreConfig& config, const std::string& url,
                       const ConnectionConfig& connection, const ProgressCallback& progress,
                       const CancelFlag& cancel) override;
  std::vector<std::string> restore_file_extensions() const override { return {"crdb"}; }
  std::optional<std::string> detect_restore_format(const std::string&) const override { return "crdb"; }
  BackupCapabilities capabilities() const override;
  // Supported whenever the URL parses; BACKUP_001 otherwise.
  BackupSupport check_support(const std::string& url) override;
  bool restore_reads_local_file() const override { return false; }
  // The collection pulled here is a folder; without that copy the output path is not written.
  BackupOutputKind backup_output_kind(const BackupConfig& config) const override {
    const bool copied = config.cockroachdb && config.cockroachdb->copy_to_host;
    return copied ? BackupOutputKind::Folder : BackupOutputKind::InPlace;
  }
  std::vector<std::string> list_databases(const std::string& url,
                                          const ConnectionConfig& connection) override;

 private:
  JobTiming timing_;
};

}  // namespace quillmere
