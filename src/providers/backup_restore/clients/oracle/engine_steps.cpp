/*
 * Provides the steps shared by Oracle backup and restore: opening a worker session, cancelling it,
 * running text queries, recasting errors and reporting progress. Statements run on the worker
 * while the caller waits; a cancel breaks the running one from the watcher's thread, and the
 * caller then sees an ordinary error. Callers therefore consult the cancel flag after a failure to
 * decide whether to report BACKUP_005. Error messages are kept when an error is recast, because
 * privilege refusals are recognised by their text.
 */
#include "providers/backup_restore/clients/oracle/engine_steps.h"

#include <fmt/format.h>

#include "domain/connections/connection_config.h"
#include "providers/database/driver_library.h"
#include "providers/database/oracle/oracle_client_loading.h"
#include "providers/database/oracle/oracle_connect_string.h"
#include "providers/database/oracle/oracle_connection_options.h"
#include "support/error/app_error_format.h"
#include "support/text/trim_space.h"

namespace quillmere {

// The stop flag is raised before the break, so that work which looks at it once the break has
// taken effect finds it set.
void OracleBackupConnection::cancel() const {
  stop_->store(true);
  if (handle_.registry) handle_.registry->break_running();
}

std::unique_ptr<OracleBackupConnection> open_oracle_backup_connection(
    const std::string& url, const ConnectionConfig& connection, const std::filesystem::path& driver_root,
    const std::shared_ptr<OracleClientRuntime>& runtime, AppErrorKind kind) {
  const OracleConnectionString parsed = parse_oracle_connection_string(url);
  OracleClientSettings client;
  client.client_major = read_oracle_instant_client_major(connection);
  client.allow_legacy_auth = read_oracle_allow_legacy_auth(connection);
  const DriverRequirement requirement = describe_oracle_client_library(*client.client_major);
  if (auto found =
          check_driver_library(driver_root, requirement, read_oracle_instant_client_dir(connection))) {
    client.client_dir = found->dir;
  }
  client.tns_admin_dir = oracle_tns_admin_dir(driver_root).string();
  OracleConnectParams params{parsed.user, parsed.password, build_oracle_connect_string(parsed),
                             std::move(client), runtime};
  try {
    return std::make_unique<OracleBackupConnection>(
        spawn_oracle_worker(std::move(params), std::make_shared<OracleStatementRegistry>()));
  } catch (const AppError& error) {
    // CONN_014 keeps its own code; other failures take the caller's kind, which is BACKUP_002 for
    // a restore.
    if (error.code() == "CONN_014") throw;
    throw AppError(kind, fmt::format("Failed to open Oracle connection: {}", app_error_fmt(error)));
  }
}

// A tunnel that is configured but switched off passes.
void refuse_oracle_ssh_tunnel(const ConnectionConfig& connection) {
  if (connection.ssh_tunnel && connection.ssh_tunnel->enabled) {
    throw AppError(
        AppErrorKind::RES_003,
        "Oracle backup/restore over an SSH tunnel is not yet supported. Connect to Oracle directly "
        "(or via a local port-forward outside Quillmere) to back it up.");
  }
}

// Looks at the flag every 50 ms, breaks the connection once and ends. The connection is held by
// reference and must outlive the watcher. The thread reads done_ as soon as it starts, so that
// member has to be initialised before thread_.
OracleCancelWatcher::OracleCancelWatcher(CancelFlag cancel, const OracleBackupConnection& connection)
    : thread_([this, cancel = std::move(cancel), &connection] {
        while (!done_.load()) {
          if (is_cancelled(cancel)) {
            connection.cancel();
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }) {}

// Waits for the thread, usually no longer than one 50 ms sleep, so that nothing uses the
// connection through the watcher afterwards.
OracleCancelWatcher::~OracleCancelWatcher() {
  done_.store(true);
  thread_.join();
}

// A null flag means that the operation cannot be cancelled.
bool is_cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

void check_cancelled(const CancelFlag& cancel) {
  if (is_cancelled(cancel)) throw AppError::from_kind(AppErrorKind::BACKUP_005);
}

AppError cancelled_or(const AppError& error, const CancelFlag& cancel) {
  return is_cancelled(cancel) ? AppError::from_kind(AppErrorKind::BACKUP_005) : error;
}

// Replaces the code and keeps only the message, which is enough for is_privilege_error to work on
// the result.
AppError as_backup_error(const AppError& error, AppErrorKind kind) { return AppError(kind, error.message()); }

// Rows whose first cell is missing, failed, null or empty are dropped without an error, so the
// result may be shorter than the answer.
std::vector<std::string> query_first_column_texts(const OracleBackupConnection& connection,
                                                  const std::string& sql, AppErrorKind kind) {
  std::vector<OracleTextRow> rows;
  try {
    rows = oracle_worker_text_query(connection.handle(), sql);
  } catch (const AppError& error) {
    throw as_backup_error(error, kind);
  }
  std::vector<std::string> texts;
  for (auto& row : rows) {
    if (row.empty() || row[0].error || !row[0].text || row[0].text->empty()) continue;
    texts.push_back(std::move(*row[0].text));
  }
  return texts;
}

// Treats an answer without text as an error, unlike the list query above, since an empty
// definition would put an empty statement into the dump.
std::string query_object_ddl(const OracleBackupConnection& connection, const std::string& sql,
                             std::string_view label, AppErrorKind kind) {
  std::vector<OracleTextRow> rows;
  try {
    rows = oracle_worker_text_query(connection.handle(), sql);
  } catch (const AppError& error) {
    throw as_backup_error(error, kind);
  }
  // Points into `rows`, so the return has to copy the text before they are destroyed.
  std::string_view ddl;
  if (!rows.empty() && !rows[0].empty() && !rows[0][0].error && rows[0][0].text) {
    ddl = trim_space(*rows[0][0].text);
  }
  if (ddl.empty()) throw AppError(kind, fmt::format("No DDL returned for {}", label));
  return std::string(ddl);
}

// Oracle often reports an object the user may not see as one that does not exist, with ORA-31603
// from DBMS_METADATA and ORA-00942 from a query. Those codes therefore count as refusals beside
// ORA-01031, and a table that is really gone is treated alike.
bool is_privilege_error(std::string_view message) {
  for (std::string_view code : {"ORA-01031", "ORA-31603", "ORA-00942", "ORA-01917"}) {
    if (message.find(code) != std::string_view::npos) return true;
  }
  return false;
}

// For steps that have a text but no known total, so neither percent nor total is set here.
void progress_message(const ProgressCallback& sink, BackupClock::time_point start, std::string text,
                      std::optional<std::uint32_t> completed) {
  if (!sink) return;
  BackupProgress progress;
  progress.current_object = std::move(text);
  progress.objects_completed = completed;
  progress.elapsed_ms = elapsed_ms(start);
  progress.status = BackupProgressStatus::Running;
  sink(progress);
}

// Oracle commonly rejects a plain SQL statement sent with its closing semicolon, and the frame's
// byte count already marks the end. The text is trimmed first because the loop looks at the last
// byte, and again for blanks that stood before the semicolon: "CREATE SEQUENCE S ;" with a line
// feed after it becomes "CREATE SEQUENCE S".
std::string normalise_ddl(std::string_view text) {
  text = trim_space(text);
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return std::string(trim_space(text));
}

}  // namespace quillmere
