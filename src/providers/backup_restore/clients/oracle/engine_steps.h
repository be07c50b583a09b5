#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "providers/backup_restore/utils/progress.h"
#include "providers/database/oracle/oracle_worker.h"
#include "support/error/app_error.h"

namespace quillmere {

struct ConnectionConfig;

// The steps the Oracle backup and restore share: a dedicated worker connection per operation, a
// watcher that breaks the running call once the job is cancelled, and the catalogue queries.

using BackupClock = std::chrono::steady_clock;

// One operation's own worker connection; closed (its running call broken) when dropped.
class OracleBackupConnection {
 public:
  explicit OracleBackupConnection(OracleWorkerHandle handle) : handle_(std::move(handle)) {}
  ~OracleBackupConnection() { close_oracle_worker(handle_); }
  OracleBackupConnection(const OracleBackupConnection&) = delete;
  OracleBackupConnection& operator=(const OracleBackupConnection&) = delete;

  const OracleWorkerHandle& handle() const { return handle_; }
  // Set by the cancel hook: ends a running table read after its next row.
  const std::shared_ptr<std::atomic<bool>>& stop() const { return stop_; }
  // Ends a running table read and breaks the call running on the server.
  void cancel() const;

 private:
  OracleWorkerHandle handle_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// Opens the connection of `url` on `runtime`, the client library found in the connection's own
// client directory option, else beneath `driver_root`. URL, library and CONN_014 failures pass
// unchanged; any other becomes `kind` "Failed to open Oracle connection: {error}".
std::unique_ptr<OracleBackupConnection> open_oracle_backup_connection(
    const std::string& url, const ConnectionConfig& connection, const std::filesystem::path& driver_root,
    const std::shared_ptr<OracleClientRuntime>& runtime, AppErrorKind kind);

// RES_003 for a connection that goes through an enabled SSH tunnel.
void refuse_oracle_ssh_tunnel(const ConnectionConfig& connection);

// Polls `cancel` every 50 ms and calls the connection's cancel once it is set; stopped and joined
// when dropped.
class OracleCancelWatcher {
 public:
  OracleCancelWatcher(CancelFlag cancel, const OracleBackupConnection& connection);
  ~OracleCancelWatcher();
  OracleCancelWatcher(const OracleCancelWatcher&) = delete;
  OracleCancelWatcher& operator=(const OracleCancelWatcher&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

bool is_cancelled(const CancelFlag& cancel);
// BACKUP_005 "Backup cancelled" when `cancel` is set.
void check_cancelled(const CancelFlag& cancel);
// BACKUP_005 in place of `error` once the job was cancelled; `error` otherwise.
AppError cancelled_or(const AppError& error, const CancelFlag& cancel);

// A failure of the worker as an error of `kind` carrying the server's text.
AppError as_backup_error(const AppError& error, AppErrorKind kind);

// The first column of every row that holds a non-empty text, in row order.
std::vector<std::string> query_first_column_texts(const OracleBackupConnection& connection,
                                                  const std::string& sql, AppErrorKind kind);
// The first row's first column trimmed; `kind` "No DDL returned for {label}" without one.
std::string query_object_ddl(const OracleBackupConnection& connection, const std::string& sql,
                             std::string_view label, AppErrorKind kind);
// Whether the message is one of the server's "not allowed / not visible" refusals.
bool is_privilege_error(std::string_view message);

// Running progress with percent 0 and the text; `completed` as objectsCompleted when given.
void progress_message(const ProgressCallback& sink, BackupClock::time_point start, std::string text,
                      std::optional<std::uint32_t> completed = std::nullopt);

// `text` with surrounding white space and every trailing ";" removed.
std::string normalise_ddl(std::string_view text);

}  // namespace quillmere
