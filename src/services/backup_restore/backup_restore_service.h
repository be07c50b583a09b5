#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "domain/database/database_type.h"
#include "providers/support/artifact/download_progress.h"
#include "repositories/backups/backup_history.h"
#include "services/backup_restore/job_slot.h"
#include "services/backup_restore/job_tickets.h"
#include "services/backup_restore/tool_records.h"

namespace quillmere {

class CliToolManager;
class Clock;
class ConnectionService;
class DatabaseService;
class Storage;
struct Connection;
struct DownloadConfig;
struct ToolDownloadStatus;

// Makes the engine of a database kind; the service's default is create_backup_provider.
using BackupEngineFactory =
    std::function<std::unique_ptr<BackupRestoreProvider>(DatabaseType, std::shared_ptr<CliToolManager>)>;

// The major version in a server's version text: the first run of digits that starts a number such
// as "16.2"; none without one or above 32 bits.
std::optional<std::uint32_t> parse_server_major(std::string_view version);

// The backup service: runs one backup or restore at a time through the engine of the connection's
// kind, records each job that reached its engine in backup_history, and redacts every text that
// leaves a job; lists and creates databases through the engines; configures, checks and downloads
// their command-line tools. Thread-safe; every operation blocks (engines, tools, the network) and
// runs on the task pool.
class BackupRestoreService {
 public:
  // `database` gives the column registry and the server-version query; `downloads` and `clock`
  // serve the tool downloads.
  BackupRestoreService(std::shared_ptr<ConnectionService> connections,
                       std::shared_ptr<DatabaseService> database, std::shared_ptr<CliToolManager> cli_tools,
                       std::shared_ptr<Storage> storage, std::shared_ptr<const DownloadConfig> downloads,
                       std::shared_ptr<const Clock> clock, BackupEngineFactory engines = {});

  // The server's major version for the kinds whose engines run tools; none on every failure.
  std::optional<std::uint32_t> detect_server_major(const std::string& connection_id);

  using Admission = JobTickets::Admission;

  // A request's ticket, taken when it arrives: every cancel from then on reaches its job.
  Admission admit();
  // The job's result, a cancelled run included; the server's major version is detected when the
  // request has none. Admitted now when no admission is given. Throws AppError: CONN_002 for an
  // unknown connection, BACKUP_001 when the engine refuses or a folder is at the output path that
  // the backup may not replace, BACKUP_011 while another job runs, the engine's error with its
  // message redacted.
  BackupResult backup(BackupConfig config, const ProgressCallback& progress, Admission admission = nullptr);
  // The same for a restore; BACKUP_006 when the input file is missing, BACKUP_002 when it is empty.
  BackupResult restore(RestoreConfig config, const ProgressCallback& progress, Admission admission = nullptr);
  // Raises the cancel flag of every admitted job, and a running tool download's.
  void cancel();
  // For a connection's delete: cancels the connection's jobs and waits (10 s at most) until they
  // have stopped their tools and recorded their runs.
  void cancel_connection_jobs(const std::string& connection_id);
  // For the exit: cancels the running job and tool downloads (those waiting to start included) and
  // waits until `deadline` for every job and download call to have returned (its tools stopped,
  // its run recorded, its working files removed). Answers whether none is left.
  bool stop_for_exit(std::chrono::steady_clock::time_point deadline);

  std::vector<BackupHistoryEntry> history(const std::optional<std::string>& connection_id,
                                          std::uint32_t limit);

  // The engine's answer for the stored connection. Throws CONN_002 for an unknown connection, the
  // load's and the URL's errors, the engine's check error.
  BackupSupport support(const std::string& connection_id);
  // The nine kinds with backup engines, in their fixed order, each with its engine's answer.
  std::vector<std::pair<DatabaseType, BackupCapabilities>> capabilities() const;
  // The server's databases as the engine lists them. Throws as support() does, and the engine's
  // errors.
  std::vector<std::string> list_databases(const std::string& connection_id);
  // Creates the database through the engine; the connection's cached columns are forgotten
  // whether or not it succeeded. QUERY_010 on a read-only connection, before anything is sent.
  void create_database(const std::string& connection_id, const std::string& name);

  // The kind's primary tool run with "--version" and compared with the server's major version.
  // Throws VALID_001 for an unknown kind, the lookup's BACKUP_003, BACKUP_003 "Failed to run …"
  // when the tool cannot be started or gives no answer within 10 s.
  ToolVersionCheck check_tool_version(const std::string& database_type,
                                      const std::optional<std::string>& server_version,
                                      std::optional<std::uint32_t> server_major);
  // The engine's own report; none for engines without tools. Throws VALID_001 for an unknown kind.
  std::optional<ToolCheckResult> check_tools_installed(const std::string& database_type,
                                                       std::optional<std::uint32_t> server_major);

  // The stored tool paths, in memory only. Never throws.
  std::vector<CliToolConfig> cli_configs() const;
  // custom_path stores the path (when given), the other modes remove the kind's stored path; the
  // cached lookups of the tool are forgotten either way. A recognised kind is keyed by the name its
  // engine looks tools up under, so aliases configure what the backups use. Never throws.
  void update_cli_config(const CliToolConfig& config);

  // Downloads and installs the tools of the kind (a bundle name, exact), reporting each
  // milestone. One download runs at a time; a second waits for it. Throws BACKUP_001/BACKUP_010,
  // BACKUP_005 when cancelled while the manifest or the archive was arriving (nothing installed,
  // nothing left behind).
  void download_tools(const std::string& kind, std::optional<std::uint32_t> major,
                      const DownloadProgressCallback& on_progress);
  // Whether a download is offered for the kind, or how to install by hand. Never throws.
  ToolDownloadStatus download_status(const std::string& kind,
                                     std::optional<std::uint32_t> server_major) const;

 private:
  // The stored connection with its secrets unsealed; CONN_002 with its id when there is none.
  Connection load(const std::string& connection_id) const;
  // The engine of a kind named leniently; VALID_001 "Unknown database type: {}" otherwise.
  std::unique_ptr<BackupRestoreProvider> engine_for(const std::string& database_type) const;

  std::shared_ptr<ConnectionService> connections_;
  std::shared_ptr<DatabaseService> database_;
  std::shared_ptr<CliToolManager> cli_tools_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<const DownloadConfig> downloads_;
  std::shared_ptr<const Clock> clock_;
  BackupEngineFactory engines_;
  JobSlot slot_;
  JobTickets tickets_;
  // Serialises tool installations: the staged install of a bundle takes no lock of its own.
  std::mutex download_mutex_;
  // The running tool download's cancel flag (none between downloads), and whether the exit has
  // stopped all downloads for good.
  std::mutex download_flag_mutex_;
  std::shared_ptr<std::atomic<bool>> download_flag_;
  bool downloads_stopped_ = false;
  // The backup and restore calls under way, from their start to their return.
  std::mutex jobs_mutex_;
  std::condition_variable jobs_idle_;
  int jobs_ = 0;  // guarded by jobs_mutex_
  // Counts one job or tool download call for the whole of its run, so the exit can wait for it.
  class JobCall {
   public:
    explicit JobCall(BackupRestoreService& service);
    ~JobCall();
    JobCall(const JobCall&) = delete;
    JobCall& operator=(const JobCall&) = delete;

   private:
    BackupRestoreService& service_;
  };
};

}  // namespace quillmere
