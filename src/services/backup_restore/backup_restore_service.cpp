/*
 * Carries a backup or restore from the request to its history row and reply. A call is first
 * counted and ticketed, then its connection is loaded and the engine and local paths are checked;
 * run_engine claims the single slot and turns what the engine did into a JobOutcome. history_entry
 * must read that outcome before finish moves it out or throws it. Cancelling works through shared
 * flags: a job's ticket holds the one handed to its engine, while a tool download has its own. The
 * jobs_ counter lets the exit wait for calls still under way.
 */
#include "services/backup_restore/backup_restore_service.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include "domain/connections/connection.h"
#include "providers/backup_restore/factory.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/url_builder.h"
#include "services/connections/connection_service.h"
#include "services/database/database_service.h"
#include "support/crypto/uuid.h"
#include "support/files/staged_output.h"
#include "support/sql/redact_secrets.h"
#include "support/time/utc_datetime.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlaintextWarning =
    "Backup written in plaintext (owner-only permissions where supported). Store it securely; "
    "encryption-at-rest is not yet applied.";

// What an engine call ended with: a result or an error.
struct JobOutcome {
  // Set whenever error is empty: history_entry and finish dereference it on that basis without a
  // test of their own.
  std::optional<BackupResult> result;
  std::optional<AppError> error;
};

// Kept in seconds because the timeout warning prints count() followed by "s"; the same limit held
// in milliseconds would print as 10000 s.
constexpr auto kConnectionJobsStopLimit = std::chrono::seconds(10);

// Sets cancelled as well as success = false, since readers of the result test cancelled to tell a
// stopped run from a failed one. The duration comes from the steady clock, so a change of the
// system time cannot distort it.
BackupResult cancelled_result(std::string message, std::chrono::steady_clock::time_point started) {
  BackupResult cancelled;
  cancelled.success = false;
  cancelled.cancelled = true;
  cancelled.error_message = redact_secrets(message);
  cancelled.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count());
  return cancelled;
}

// Claims the slot with the job's flag and runs the engine, unless a cancel came first, then `after`
// while the slot is still held; a cancel (BACKUP_005) becomes the cancelled result, which reports
// how long the job ran. Throws BACKUP_011 while another job holds the slot.
template <typename Run, typename After>
JobOutcome run_engine(JobSlot& slot, const std::shared_ptr<std::atomic<bool>>& flag, Run&& run,
                      After&& after) {
  const auto started = std::chrono::steady_clock::now();
  // Outside the try on purpose: a busy slot throws straight out of the caller, so `after` does not
  // run and no history row is written for a job that never reached its engine. The claim is a
  // local, so it lasts until this function returns.
  auto claim = slot.claim(flag);
  JobOutcome outcome;
  try {
    // The ticket can be cancelled while the caller still detects the version or loads the
    // connection. Throwing here sends that case through the same handler as a cancel reported by
    // the engine.
    if (flag->load()) throw AppError::from_kind(AppErrorKind::BACKUP_005);
    outcome = {run(CancelFlag(flag)), std::nullopt};
  } catch (const AppError& e) {
    if (e.code() == "BACKUP_005") {
      outcome = {cancelled_result(e.message(), started), std::nullopt};
    } else {
      outcome = {std::nullopt, e};
    }
  }
  // Reached after success, engine error and cancel alike. No other job can claim the slot until it
  // is done, so the next job cannot start on state that `after` has yet to clear.
  after();
  return outcome;
}

// Before anything runs: a folder at the output path is replaced only by a backup that writes a
// folder, and only when it is empty or holds an earlier dump of that format; a file there is never
// replaced by a folder.
void refuse_output_it_would_destroy(const BackupRestoreProvider& engine, const BackupConfig& config,
                                    BackupOutputKind kind) {
  std::error_code ec;
  // The link itself is examined, not its target. A link to a folder therefore does not count as a
  // folder: it passes for a backup that writes a file and is refused for one that writes a folder.
  const fs::file_status status = fs::symlink_status(config.output_path, ec);
  if (ec || !fs::exists(status)) return;
  const std::string& path = config.output_path;
  if (kind != BackupOutputKind::Folder) {
    if (!fs::is_directory(status)) return;
    throw AppError(AppErrorKind::BACKUP_001,
                   fmt::format("The output path {} is a folder, and this backup format writes a file. Choose "
                               "a file name; the folder was left as it is.",
                               path));
  }
  if (!fs::is_directory(status)) {
    throw AppError(AppErrorKind::BACKUP_001,
                   fmt::format("The output path {} is a file, and this backup format writes a folder. Choose "
                               "another path; the file was left as it is.",
                               path));
  }
  // The engine is asked only when the folder is not empty. If is_empty fails it answers false, so
  // the decision then rests with folder_holds_dump.
  if (fs::is_empty(path, ec) || engine.folder_holds_dump(config, path)) return;
  throw AppError(
      AppErrorKind::BACKUP_001,
      fmt::format("The output folder {} holds files that are not an earlier backup of this format. "
                  "Choose a new or empty folder; the folder was left as it is.",
                  path));
}

// A backup that answered success must have written its output: a file with bytes in it, or a
// folder.
std::optional<AppError> nothing_written(BackupOutputKind kind, const fs::path& written,
                                        const std::string& target) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(written, ec);
  // A file of 0 bytes counts as nothing written, while a folder passes even when empty. The test
  // of ec must follow file_size: on failure that call returns the largest uintmax_t value, which
  // would pass the "> 0" test.
  const bool present = kind == BackupOutputKind::Folder
                           ? fs::is_directory(status)
                           : fs::is_regular_file(status) && fs::file_size(written, ec) > 0 && !ec;
  if (present) return std::nullopt;
  return AppError(AppErrorKind::BACKUP_001,
                  fmt::format("The backup reported success but wrote nothing to {}; nothing was saved. Check "
                              "the tool's output and the connection, then try again.",
                              target));
}

// Keeps an absent text absent, so a result without a message does not gain an empty one.
std::optional<std::string> redacted(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return redact_secrets(*text);
}

// The history row of a finished job. A run that neither succeeded nor was cancelled is stored as
// failed: the table admits no other status.
BackupHistoryEntry history_entry(const Connection& connection, std::string_view operation,
                                 const JobOutcome& outcome, const std::string& error_path) {
  BackupHistoryEntry entry;
  entry.id = random_uuid_v4();
  entry.connection_id = connection.id;
  entry.connection_name = connection.name;
  entry.database_type = std::string(database_type_name(connection.config.type));
  entry.operation = std::string(operation);
  entry.created_at = utc_datetime_to_rfc3339(utc_now());
  // An engine error brings no result, so the row gets the path the caller asked for and leaves
  // size and duration as the entry's defaults.
  if (outcome.error) {
    entry.file_path = error_path;
    entry.status = "failed";
    entry.error_message = redact_secrets(outcome.error->message());
    return entry;
  }
  const BackupResult& result = *outcome.result;
  // A backup that names no local output is filed under its remote location, or under an empty text
  // when it has neither.
  entry.file_path =
      result.output_path.value_or(operation == "backup" ? result.remote_location.value_or("") : "");
  if (result.file_size) entry.file_size = static_cast<std::int64_t>(*result.file_size);
  entry.duration_ms = static_cast<std::int64_t>(result.duration_ms);
  // Cancelled is tested first: cancelled_result also has success = false, so the other order would
  // store a stopped run as "failed".
  entry.status = result.cancelled ? "cancelled" : result.success ? "success" : "failed";
  // The column carries the warning when there is no error. A successful backup whose engine gave
  // no warning is thus stored with status "success" and kPlaintextWarning as its text, because
  // backup() fills that in before recording.
  entry.error_message = redacted(result.error_message ? result.error_message : result.warning);
  return entry;
}

// A failed insert is logged and swallowed, so a backup or restore that has already run is still
// answered with its own outcome.
void record(Storage& storage, const BackupHistoryEntry& entry) {
  try {
    insert_backup_history(storage, entry);
  } catch (const AppError& e) {
    spdlog::warn("backup history row not saved: {}", redact_secrets(e.message()));
  }
}

// The reply: the result with its free texts redacted, or the error so redacted thrown.
BackupResult finish(JobOutcome outcome) {
  // Takes the outcome by value and moves its parts out, so it has to be the last use; the history
  // row is built before this call.
  if (outcome.error) {
    AppError error = std::move(*outcome.error);
    error.replace_message(redact_secrets(error.message()));
    throw error;
  }
  BackupResult result = std::move(*outcome.result);
  result.error_message = redacted(result.error_message);
  result.cli_output = redacted(result.cli_output);
  result.warning = redacted(result.warning);
  return result;
}

// A request's ticket from the start of its call to its return, bound to its connection.
class TicketScope {
 public:
  // Uses the admission taken when the request arrived, or admits now if there is none. Binding the
  // connection id is what lets cancel_connection_jobs find this job.
  TicketScope(JobTickets& tickets, JobTickets::Admission admission, const std::string& connection_id)
      : tickets_(tickets), ticket_(admission ? std::move(admission) : tickets.admit()) {
    tickets_.bind(ticket_, connection_id);
  }
  // Runs on a throw as well, so a request refused by a check does not leave its ticket behind.
  ~TicketScope() { tickets_.end(ticket_); }
  // A copy would end the same ticket a second time.
  TicketScope(const TicketScope&) = delete;
  TicketScope& operator=(const TicketScope&) = delete;

  const std::shared_ptr<std::atomic<bool>>& flag() const { return ticket_->flag; }

 private:
  JobTickets& tickets_;
  const JobTickets::Admission ticket_;
};

}  // namespace

BackupRestoreService::JobCall::JobCall(BackupRestoreService& service) : service_(service) {
  std::lock_guard lock(service_.jobs_mutex_);
  ++service_.jobs_;
}

BackupRestoreService::JobCall::~JobCall() {
  // Count and notification change under jobs_mutex_, so stop_for_exit cannot miss the drop to 0
  // between testing jobs_ and going to sleep.
  std::lock_guard lock(service_.jobs_mutex_);
  if (--service_.jobs_ == 0) service_.jobs_idle_.notify_all();
}

BackupRestoreService::Admission BackupRestoreService::admit() { return tickets_.admit(); }

void BackupRestoreService::cancel() {
  tickets_.cancel_all();
  std::lock_guard lock(download_flag_mutex_);
  // Null between downloads. A download still waiting for its turn has published no flag, so this
  // call does not reach it; stop_for_exit covers that case with downloads_stopped_.
  if (download_flag_) download_flag_->store(true);
}

void BackupRestoreService::cancel_connection_jobs(const std::string& connection_id) {
  // Running out of time is only logged: the call returns normally and the caller goes on with its
  // delete.
  if (!tickets_.cancel_connection(connection_id,
                                  std::chrono::steady_clock::now() + kConnectionJobsStopLimit)) {
    spdlog::warn("a backup or restore of a deleted connection had not stopped within {} s",
                 kConnectionJobsStopLimit.count());
  }
}

bool BackupRestoreService::stop_for_exit(std::chrono::steady_clock::time_point deadline) {
  {
    // Must be set before cancel(). A download that has already published its flag is reached by
    // cancel(), and one that publishes later copies downloads_stopped_ under this same mutex and
    // starts out cancelled. The inner scope releases the lock first because cancel() takes it
    // again and std::mutex is not recursive.
    std::lock_guard lock(download_flag_mutex_);
    downloads_stopped_ = true;
  }
  cancel();
  std::unique_lock lock(jobs_mutex_);
  // Returns the value of the condition at the deadline: false means some call was still running.
  return jobs_idle_.wait_until(lock, deadline, [&] { return jobs_ == 0; });
}

std::optional<std::uint32_t> parse_server_major(std::string_view version) {
  // Compiled once and shared by later calls. The group captures the digits before an optional
  // ".digits", so "server 16.2" gives "16".
  static const RE2 pattern(R"((\d+)(?:\.\d+)?)");
  std::string digits;
  re2::StringPiece input(version.data(), version.size());
  if (!RE2::FindAndConsume(&input, pattern, &digits)) return std::nullopt;
  std::uint32_t major = 0;
  // from_chars reports digits that do not fit 32 bits as an error: "99999999999" gives none rather
  // than a wrapped number.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return major;
}

// Only `engines` may be left empty, which selects create_backup_provider. The connection and
// database services and the storage are dereferenced without a test, so they must not be null.
BackupRestoreService::BackupRestoreService(std::shared_ptr<ConnectionService> connections,
                                           std::shared_ptr<DatabaseService> database,
                                           std::shared_ptr<CliToolManager> cli_tools,
                                           std::shared_ptr<Storage> storage,
                                           std::shared_ptr<const DownloadConfig> downloads,
                                           std::shared_ptr<const Clock> clock, BackupEngineFactory engines)
    : connections_(std::move(connections)),
      database_(std::move(database)),
      cli_tools_(std::move(cli_tools)),
      storage_(std::move(storage)),
      downloads_(std::move(downloads)),
      clock_(std::move(clock)),
      engines_(engines ? std::move(engines) : BackupEngineFactory(&create_backup_provider)) {}

Connection BackupRestoreService::load(const std::string& connection_id) const {
  std::optional<Connection> connection = connections_->get_for_secret_use(connection_id);
  if (!connection) {
    throw AppError::from_kind(AppErrorKind::CONN_002).with_detail("connection_id", connection_id);
  }
  return std::move(*connection);
}

// Best effort: an unreachable server or a failed query yields none, and backup() and restore()
// carry on with server_major empty instead of failing here.
std::optional<std::uint32_t> BackupRestoreService::detect_server_major(const std::string& connection_id) {
  try {
    // Holds its own shared_ptr to the database service, so the callback does not depend on this
    // object's member.
    auto run_statement = [database = database_](const std::string& id, const std::string& sql) {
      return database->execute_with_open_table_timing(id, sql, ExecuteOptions{});
    };
    const std::optional<std::string> version = connections_->server_version(connection_id, run_statement);
    return version ? parse_server_major(*version) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

BackupResult BackupRestoreService::backup(BackupConfig config, const ProgressCallback& progress,
                                          Admission admission) {
  // Declared first so that it is destroyed last: the staged output and the ticket are gone before
  // the count drops, and stop_for_exit sees 0 only after that cleanup.
  const JobCall call(*this);
  const TicketScope ticket(tickets_, std::move(admission), config.connection_id);
  // Empty, the tools would write to their standard output; with a NUL the system would see a
  // shorter path than the one asked for.
  if (config.output_path.empty() || config.output_path.find('\0') != std::string::npos) {
    throw AppError(AppErrorKind::VALID_001, "outputPath must be a non-empty path without NUL characters");
  }
  // Filled in before the engine sees the config, as its URL, output kind and run are all derived
  // from it.
  if (!config.server_major) config.server_major = detect_server_major(config.connection_id);
  const Connection connection = load(config.connection_id);
  const std::string driver_url = build_connection_url(connection.config);
  std::unique_ptr<BackupRestoreProvider> engine = engines_(connection.config.type, cli_tools_);
  const std::string engine_url = engine->backup_connection_url(config, driver_url);
  const BackupSupport support = engine->check_support(engine_url);
  if (!support.supported) {
    throw AppError(AppErrorKind::BACKUP_001,
                   support.reason.value_or("Backup is not supported for this connection"));
  }
  const BackupOutputKind kind = engine->backup_output_kind(config);
  // Runs before folders are created and before the engine starts, so a refusal leaves the disk as
  // it was. Like the other checks above the run, it throws directly and leaves no history row.
  refuse_output_it_would_destroy(*engine, config, kind);
  // A bare name such as "dump.sql" has an empty parent, for which there is nothing to create.
  if (const fs::path parent = fs::path(config.output_path).parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw AppError(AppErrorKind::BACKUP_001, ec.message());
  }

  // The engine writes beside the output; only a finished backup replaces what is there. A path on
  // the server is the engine's to write as given.
  std::optional<StagedOutput> staged;
  // A separate copy carries the staging path, while config keeps the requested one for messages,
  // the reply and the history row.
  BackupConfig engine_config = config;
  if (kind != BackupOutputKind::InPlace) {
    staged.emplace(config.output_path, StagedOutput::FolderAtTarget::Replace);
    engine_config.output_path = staged->path().string();
  }
  JobOutcome outcome = run_engine(
      slot_, ticket.flag(),
      [&](const CancelFlag& flag) {
        return engine->backup(engine_config, engine_url, connection.config, progress, flag);
      },
      [] {});

  if (staged && outcome.result && !outcome.result->cancelled) {
    BackupResult& result = *outcome.result;
    // The engine knows only the staging path. When it reports that path, the requested one is put
    // in its place, so the caller never sees the temporary name; any other path it reports is left
    // alone.
    const bool names_output = result.output_path == engine_config.output_path;
    if (names_output) result.output_path = config.output_path;
    std::optional<AppError> failure;
    // Looks at the staged output before the commit, so an empty file reported as a success cannot
    // replace an earlier backup.
    if (names_output && result.success) failure = nothing_written(kind, staged->path(), config.output_path);
    if (const std::optional<StagedOutput::CommitFailure> commit = failure ? std::nullopt : staged->commit()) {
      failure = AppError(AppErrorKind::BACKUP_001, "Failed to move the backup into place at " +
                                                       config.output_path + ": " + commit->error.message());
    }
    // Replaces the whole outcome, so the history row says "failed" and finish throws, although the
    // engine itself returned a result.
    if (failure) outcome = JobOutcome{std::nullopt, std::move(failure)};
  }
  if (outcome.result && outcome.result->success && !outcome.result->cancelled) {
    BackupResult& result = *outcome.result;
    if (result.output_path) {
      std::error_code ec;
      const fs::file_status status = fs::status(*result.output_path, ec);
      if (!ec) {
        // A folder needs the execute bit to be entered, hence 0700 against 0600 for a file. This
        // has to follow the commit, since output_path now names the final place.
        const bool is_dir = fs::is_directory(status);
        ::chmod(result.output_path->c_str(), is_dir ? 0700 : 0600);
      }
    }
    // A warning from the engine takes precedence over the general one.
    if (!result.warning) result.warning = kPlaintextWarning;
  }
  record(*storage_, history_entry(connection, "backup", outcome, config.output_path));
  return finish(std::move(outcome));
}

BackupResult BackupRestoreService::restore(RestoreConfig config, const ProgressCallback& progress,
                                           Admission admission) {
  const JobCall call(*this);
  const TicketScope ticket(tickets_, std::move(admission), config.connection_id);
  // Unlike a backup, a restore stages nothing: the engine gets the request's own config, with only
  // the version filled in.
  if (!config.server_major) config.server_major = detect_server_major(config.connection_id);
  // A restore writes whatever the file holds: a read-only connection refuses it whole.
  database_->refuse_read_only(config.connection_id, StatementClassification{false, StatementKind::Write});
  const Connection connection = load(config.connection_id);
  const std::string driver_url = build_connection_url(connection.config);
  std::unique_ptr<BackupRestoreProvider> engine = engines_(connection.config.type, cli_tools_);
  const std::string restore_url = engine->restore_connection_url(config, driver_url);
  const BackupSupport support = engine->check_support(restore_url);
  if (!support.supported) {
    throw AppError(AppErrorKind::BACKUP_001,
                   support.reason.value_or("Restore is not supported for this connection"));
  }
  // Asked of the engine because input_path need not be a local file for each of them; where it is
  // not, neither check below applies.
  if (engine->restore_reads_local_file()) {
    std::error_code ec;
    const fs::file_status status = fs::status(config.input_path, ec);
    if (!fs::exists(status)) {
      throw AppError(AppErrorKind::BACKUP_006, "Backup file not found: " + config.input_path);
    }
    // Only a regular file is measured. A folder passes on to the engine, since some backup formats
    // write one.
    if (fs::is_regular_file(status) && fs::file_size(config.input_path, ec) == 0 && !ec) {
      throw AppError(AppErrorKind::BACKUP_002,
                     fmt::format("The backup file {} is empty (0 bytes): there is nothing to restore. Choose "
                                 "the file the backup wrote.",
                                 config.input_path));
    }
  }

  // A restore that fails or is cancelled midway may already have changed tables, so the
  // connection's cached columns are forgotten after any outcome, while the slot is still held.
  JobOutcome outcome = run_engine(
      slot_, ticket.flag(),
      [&](const CancelFlag& flag) {
        return engine->restore(config, restore_url, connection.config, progress, flag);
      },
      [&] { column_registry_forget_connection(database_->registry(), config.connection_id); });

  record(*storage_, history_entry(connection, "restore", outcome, config.input_path));
  return finish(std::move(outcome));
}

std::vector<BackupHistoryEntry> BackupRestoreService::history(const std::optional<std::string>& connection_id,
                                                              std::uint32_t limit) {
  std::vector<BackupHistoryEntry> entries = list_backup_history(*storage_, connection_id, limit);
  // Changes the loaded copies, not the stored rows. Texts from history_entry were redacted before
  // storing; this pass also covers rows that got there another way.
  for (BackupHistoryEntry& entry : entries) entry.error_message = redacted(entry.error_message);
  return entries;
}

}  // namespace quillmere
