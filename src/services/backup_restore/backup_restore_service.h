#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "domain/database/database_type.h"
#include "repositories/backups/backup_history.h"
#include "services/backup_restore/job_slot.h"

namespace quillmere {

class CliToolManager;
class ConnectionService;
class DatabaseService;
class Storage;

// Makes the engine of a database kind; the service's default is create_backup_provider.
using BackupEngineFactory =
    std::function<std::unique_ptr<BackupRestoreProvider>(DatabaseType, std::shared_ptr<CliToolManager>)>;

// The major version in a server's version text: the first run of digits that starts a number such
// as "16.2"; none without one or above 32 bits.
std::optional<std::uint32_t> parse_server_major(std::string_view version);

// The backup service: runs one backup or restore at a time through the engine of the connection's
// kind, records each job that reached its engine in backup_history, and redacts every text that
// leaves a job. Thread-safe; jobs block until their engine ends and run on the task pool.
class BackupRestoreService {
 public:
  BackupRestoreService(std::shared_ptr<ConnectionService> connections,
                       std::shared_ptr<DatabaseService> database, std::shared_ptr<CliToolManager> cli_tools,
                       std::shared_ptr<Storage> storage, BackupEngineFactory engines = {});

  // The server's major version for the kinds whose engines run tools; none on every failure.
  std::optional<std::uint32_t> detect_server_major(const std::string& connection_id);

  // The job's result, a cancelled run included. Throws AppError: CONN_002 for an unknown
  // connection, BACKUP_001 when the engine refuses, BACKUP_011 while another job runs, the
  // engine's error with its message redacted.
  BackupResult backup(const BackupConfig& config, const ProgressCallback& progress);
  // The same for a restore; BACKUP_006 when the input file is missing.
  BackupResult restore(RestoreConfig config, const ProgressCallback& progress);
  // Raises the running job's cancel flag; nothing without a job.
  void cancel() { slot_.cancel(); }

  std::vector<BackupHistoryEntry> history(const std::optional<std::string>& connection_id,
                                          std::uint32_t limit);

 private:
  std::shared_ptr<ConnectionService> connections_;
  std::shared_ptr<DatabaseService> database_;
  std::shared_ptr<CliToolManager> cli_tools_;
  std::shared_ptr<Storage> storage_;
  BackupEngineFactory engines_;
  JobSlot slot_;
};

}  // namespace quillmere
