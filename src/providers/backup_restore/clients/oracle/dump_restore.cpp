/*
 * Replays a dump into an Oracle database. The whole file is read into memory and all its frames
 * are parsed before a session is opened, so a damaged dump is refused while the database is still
 * untouched. The statements then run one at a time in file order, while a watcher thread breaks
 * the running one when the user cancels. The loop turns the error of a broken statement into
 * BACKUP_005 and, once a statement has succeeded, adds the partial restore warning to what it
 * throws.
 */
#include "providers/backup_restore/clients/oracle/dump_restore.h"

#include <fmt/format.h>

#include <fstream>

#include "providers/backup_restore/clients/oracle/dump_file.h"
#include "providers/backup_restore/clients/oracle/dump_frame.h"
#include "providers/backup_restore/clients/oracle/engine_steps.h"
#include "providers/backup_restore/clients/oracle/provider.h"
#include "support/error/os_error_text.h"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

constexpr AppErrorKind kKind = AppErrorKind::BACKUP_002;

// The dump's bytes; what stops the read is said (a folder, a device, a read error), so that it is
// never taken for a file that holds no dump.
std::string read_dump(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) throw AppError(kKind, fmt::format("Failed to read backup file: {}", os_error_text(ec.value())));
  if (fs::is_directory(status)) {
    throw AppError(
        kKind, fmt::format("Failed to read backup file: {} is a folder; choose the dump file in it", path));
  }
  if (!fs::is_regular_file(status)) {
    throw AppError(kKind, fmt::format("Failed to read backup file: {} is not a regular file", path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AppError(kKind, fmt::format("Failed to read backup file: {}", os_error_text(errno)));
  std::string content;
  char buffer[64 * 1024];
  // The last read usually comes up short and fails although it delivered bytes, so the count is
  // tested as well. A file of 100000 bytes arrives as 65536 and then 34464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
  }
  // Reaching the end sets the eof and fail bits but not bad, so a normal end of file passes this
  // test.
  if (in.bad()) throw AppError(kKind, fmt::format("Failed to read backup file: {}", os_error_text(errno)));
  return content;
}

}  // namespace

AppError append_partial_restore_warning(AppError error, bool started) {
  if (!started) return error;
  constexpr std::string_view kWarning =
      "WARNING: the target schema may be partially restored - Oracle DDL auto-commits, so the restore is not "
      "atomic and was interrupted after it began.";
  // An error without a message gets the warning alone, with no leading blank.
  const std::string message =
      error.message().empty() ? std::string(kWarning) : fmt::format("{} {}", error.message(), kWarning);
  error.replace_message(message);
  return error;
}

BackupResult OracleBackupEngine::restore(const RestoreConfig& config, const std::string& url,
                                         const ConnectionConfig& connection, const ProgressCallback& progress,
                                         const CancelFlag& cancel) {
  refuse_oracle_ssh_tunnel(connection);
  const auto start = BackupClock::now();
  progress_message(progress, start, "Reading backup file...");
  DumpFrames frames = parse_dump_frames(read_dump(config.input_path));
  // Tested before the empty list, because a framing fault also comes back without statements and
  // would otherwise be reported as a file that is no dump at all.
  if (frames.error) throw AppError(kKind, fmt::format("Malformed dump: {}", *frames.error));
  if (frames.statements.empty()) {
    throw AppError(kKind,
                   "Not a Quillmere Oracle dump: the file contains no framed statements (expected a `.sql` "
                   "produced by an Oracle backup)");
  }
  const std::vector<std::string>& statements = frames.statements;
  const auto total = static_cast<std::uint32_t>(statements.size());

  std::unique_ptr<OracleBackupConnection> session;
  try {
    session = open_oracle_backup_connection(url, connection, *driver_dir_, runtime_, kKind);
  } catch (const AppError& error) {
    // If the user cancelled while the session was being opened, BACKUP_005 is reported in place of
    // the connection error.
    throw cancelled_or(error, cancel);
  }
  // Declared after the session so that it is destroyed first: its thread uses the session by
  // reference and must be joined while that still exists.
  OracleCancelWatcher watcher(cancel, *session);
  std::uint32_t restored = 0;
  for (std::uint32_t i = 0; i < total; ++i) {
    // A cancel that falls between two statements has no running statement to fail, so the flag is
    // tested before each one.
    if (is_cancelled(cancel)) {
      throw append_partial_restore_warning(AppError::from_kind(AppErrorKind::BACKUP_005), restored > 0);
    }
    try {
      oracle_worker_execute(session->handle(), statements[i], {});
    } catch (const AppError& error) {
      // A statement broken by a cancel fails with an ordinary error, and only the flag tells it
      // from a real failure. The position is counted from 1: index 4 of 10 reads 5/10. `restored`
      // covers completed statements only, so a failure in the first one carries no warning.
      AppError failure = is_cancelled(cancel)
                             ? AppError::from_kind(AppErrorKind::BACKUP_005)
                             : AppError(kKind, fmt::format("Restore failed at statement {}/{}: {}", i + 1,
                                                           total, error.message()));
      throw append_partial_restore_warning(std::move(failure), restored > 0);
    }
    ++restored;
    // Reports at i = 0, 50, 100 and so on. With 200 statements, i = 50 gives 25 percent, while
    // objects_completed is already 51, because this statement has been counted.
    if (i % 50 == 0 && progress) {
      BackupProgress step;
      step.percent = static_cast<float>(i) / static_cast<float>(total) * 100.0f;
      step.current_object = fmt::format("Restoring {}/{}", i, total);
      step.objects_completed = restored;
      step.objects_total = total;
      step.elapsed_ms = elapsed_ms(start);
      step.status = BackupProgressStatus::Running;
      progress(step);
    }
  }

  BackupResult result;
  result.output_path = config.input_path;
  // A size that cannot be read leaves the field without a value; it does not fail a restore that
  // has already finished.
  result.file_size = dump_file_size(config.input_path);
  result.duration_ms = elapsed_ms(start);
  result.objects_count = restored;
  result.restored_count = restored;
  result.warning =
      "Restore is not transactional: on failure the target database may be left partially modified. Oracle "
      "DDL "
      "auto-commits, so a mid-restore failure leaves a partial schema.";
  if (progress) {
    BackupProgress done;
    done.percent = 100;
    done.current_object = fmt::format("Restored {} statements", restored);
    done.objects_completed = restored;
    done.objects_total = total;
    done.bytes_processed = result.file_size;
    done.elapsed_ms = result.duration_ms;
    done.status = BackupProgressStatus::Success;
    progress(done);
  }
  return result;
}

}  // namespace quillmere
