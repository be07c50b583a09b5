/*
 * Runs SQL Server backups and restores by sending the server its own BACKUP and RESTORE
 * statements, then reporting what ended up on this machine. In both directions the path is the
 * same: choose the target database, parse the URL, decide whether a local Docker container is
 * involved, run the statements, and remove any temporary file in the container. With a container,
 * the server works on a uniquely named file that docker cp moves to or from the host; without one,
 * it gets the configured path directly. Failures are held as values until that temporary file is
 * gone, and only then thrown. Nothing is kept between calls.
 */
#include "providers/backup_restore/clients/mssql.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/mssql_batch_internal.h"
#include "providers/backup_restore/utils/backup_errors.h"
#include "providers/backup_restore/utils/docker.h"
#include "providers/backup_restore/utils/progress.h"
#include "providers/database/mssql/mssql_connection_settings.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/files/staged_output.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

constexpr const char* kRemoteReason =
    "Backup/restore isn't available for a remote SQL Server. Native SQL Server backups are written on the "
    "server host, and Quillmere can't transfer files to/from a remote server. Run it on the server (e.g. "
    "SSMS), or use a local / Docker SQL Server.";
// Attached as a warning to a successful result, never thrown: the backup exists, but this process
// did not see it appear at the output path.
constexpr const char* kNotOnThisMachine =
    "Backup succeeded, but the .bak is on the SQL Server's own filesystem, not on this machine. For a local "
    "Docker SQL Server, enable \"Copy .bak from local docker container to host\" in the backup options (and "
    "set the container name) to pull the file here. Otherwise the .bak stays on the SQL Server host - "
    "retrieve it there.";
constexpr const char* kContainerDir = "/tmp";
constexpr const char* kFallbackDataDir = "/var/opt/mssql/data/";

// The request's database wins over the connection's, and an empty string counts as unset in both.
// With neither there is nothing to fall back on, so it throws before anything is sent to the
// server.
std::string mssql_target_database(const std::optional<std::string>& requested,
                                  const ConnectionConfig& connection) {
  if (requested && !requested->empty()) return *requested;
  if (connection.database && !connection.database->empty()) return *connection.database;
  throw AppError(AppErrorKind::BACKUP_001, "MSSQL backup requires a target database; none was selected");
}

// Folds only A-Z; all other bytes must match exactly. Restore uses it to compare the backup's
// database name with the target, so "Sales" and "SALES" count as the same database.
bool ascii_case_equal(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// None when the path cannot be examined, which includes a file that does not exist yet; backup
// relies on that to recognise a newly created file.
std::optional<timespec> modification_time(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtim;
}

// Seconds decide, and nanoseconds only break a tie: {5 s, 900 ns} is later than {5 s, 100 ns} but
// not later than {6 s, 0 ns}. Equal times are not later.
bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Uses the non-throwing overload, so an unreadable size leaves the result without one instead of
// failing a finished backup or restore.
std::optional<std::uint64_t> size_if_readable(const std::string& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// The byte count is overwritten with the optional itself, so listeners see an unknown size as none
// rather than as zero.
BackupProgress progress_completed(std::string object, std::uint64_t elapsed,
                                  std::optional<std::uint64_t> size) {
  BackupProgress record = progress_success(std::move(object), 0, elapsed);
  record.bytes_processed = size;
  return record;
}

// A fresh UUID for each call keeps concurrent runs against one container apart, and lets the later
// rm hit only this run's file.
std::string container_file(const char* kind) {
  return fmt::format("{}/quillmere-{}-{}.bak", kContainerDir, kind, random_uuid_v4());
}

// Builds for example BACKUP DATABASE [Sales] TO DISK = N'/data/s.bak' WITH INIT. The name is
// quoted as an identifier and the path as a literal, so "]" and "'" in them cannot end the quoting
// early.
std::string backup_statement(const std::string& target, const std::string& server_path,
                             const MssqlBackupOptions& options) {
  // INIT: without it a backup into an existing .bak appends a set, and a restore of that file reads
  // the first, older one.
  std::string sql = fmt::format("BACKUP DATABASE {} TO DISK = N'{}' WITH INIT",
                                quote_mssql_identifier(target), escape_mssql_literal(server_path));
  if (!options.encryption) return sql;
  // Any encryptor type other than Cert takes the asymmetric key name, and only the chosen one of
  // the two names has to be present.
  const bool certificate = options.encryptor_type == EncryptorType::Cert;
  const auto& encryptor = certificate ? options.encryption_certificate : options.encryption_key;
  if (!encryptor || encryptor->empty()) {
    throw AppError(AppErrorKind::BACKUP_001,
                   "MSSQL backup encryption is enabled but no encryptor certificate/key name was provided");
  }
  // Everything except Aes128 and Aes192 ends up as AES_256.
  const char* algorithm = options.encryption_algorithm == EncryptionAlgorithm::Aes128   ? "AES_128"
                          : options.encryption_algorithm == EncryptionAlgorithm::Aes192 ? "AES_192"
                                                                                        : "AES_256";
  // The leading comma continues the WITH list opened by INIT, for example WITH INIT, ENCRYPTION
  // (ALGORITHM = AES_256, SERVER CERTIFICATE = [BackupCert]).
  return sql + fmt::format(", ENCRYPTION (ALGORITHM = {}, {} = {})", algorithm,
                           certificate ? "SERVER CERTIFICATE" : "SERVER ASYMMETRIC KEY",
                           quote_mssql_identifier(*encryptor));
}

// The MOVE clauses of a restore under a name other than the backup's.
std::string relocation(const MssqlEnginePool& pool, const std::string& server_path, const std::string& target,
                       const CancelFlag& cancel) {
  constexpr auto kind = AppErrorKind::BACKUP_002;
  // SERVERPROPERTY yields a sql_variant; the CONVERT turns it into a text cell that
  // mssql_text_or_none can read. Without MOVE clauses the server would restore to the physical
  // paths recorded in the backup, which may still belong to the source database.
  auto dir_rows = mssql_query_rows(
      pool, "SELECT CONVERT(nvarchar(4000), SERVERPROPERTY('InstanceDefaultDataPath'))", kind, cancel);
  std::optional<std::string> dir = dir_rows.empty() ? std::nullopt : mssql_text_or_none(dir_rows.front(), 0);
  // Covers a missing row, a NULL and an empty path alike.
  if (!dir || dir->empty()) dir = kFallbackDataDir;
  auto rows = mssql_query_rows(
      pool, fmt::format("RESTORE FILELISTONLY FROM DISK = N'{}'", escape_mssql_literal(server_path)), kind,
      cancel);
  std::vector<MssqlBackupFile> files;
  // Column 0 of RESTORE FILELISTONLY is the logical name and column 2 the file type. A cell
  // without text is passed on as none, and mssql_move_clauses throws for a missing type.
  for (const auto& row : rows) files.push_back({mssql_text_or_none(row, 0), mssql_text_or_none(row, 2)});
  return mssql_move_clauses(files, target, *dir);
}

// Steps of a restore that run once the file is where the server reads it; the first failure (a
// cancel's BACKUP_005 among them).
std::optional<AppError> restore_in_server(const MssqlEnginePool& pool, const std::string& server_path,
                                          const std::string& target, const CancelFlag& cancel) {
  constexpr auto kind = AppErrorKind::BACKUP_002;
  try {
    // Read before the target is touched: if the server cannot read the backup file, the restore
    // ends here with the existing database still online.
    auto header = mssql_query_rows(
        pool, fmt::format("RESTORE HEADERONLY FROM DISK = N'{}'", escape_mssql_literal(server_path)), kind,
        cancel);
    std::optional<std::string> name =
        header.empty() ? std::nullopt : mssql_text_by_name(header.front(), "DatabaseName");
    // A backup of "Sales" restored to "sales" is in place and needs no MOVE; restored to
    // "Sales_copy", it is relocated. A header without a readable name also counts as another
    // database.
    const bool in_place = name && ascii_case_equal(*name, target);
    const std::string moves = in_place ? std::string() : relocation(pool, server_path, target, cancel);
    const std::string quoted = quote_mssql_identifier(target);
    // A restore needs the database to itself, and ROLLBACK IMMEDIATE ends other sessions' open
    // transactions instead of waiting for them. The DB_ID test skips the step for a target that
    // does not exist yet.
    mssql_execute_statement(pool,
                            fmt::format("IF DB_ID(N'{}') IS NOT NULL ALTER DATABASE {} SET OFFLINE WITH "
                                        "ROLLBACK IMMEDIATE",
                                        escape_mssql_literal(target), quoted),
                            kind, cancel);
    try {
      // `moves` is either empty or starts with a comma, so it can directly follow REPLACE in the
      // WITH list.
      mssql_execute_statement(pool,
                              fmt::format("RESTORE DATABASE {} FROM DISK = N'{}' WITH REPLACE{}", quoted,
                                          escape_mssql_literal(server_path), moves),
                              kind, cancel);
    } catch (const AppError&) {
      // Also after a cancel: the database must not stay offline.
      try {
        // Called without the cancel flag, because a raised one would stop this statement before it
        // was sent. Its own failure is swallowed so that the restore's error is the one reported.
        mssql_execute_statement(pool, fmt::format("ALTER DATABASE {} SET ONLINE", quoted), kind);
      } catch (const AppError&) {
      }
      throw;
    }
  } catch (const AppError& e) {
    // Returned rather than thrown, so the caller can delete the container's copy first.
    return e;
  }
  return std::nullopt;
}

}  // namespace

BackupResult MssqlBackupEngine::backup(const BackupConfig& config, const std::string& url,
                                       const ConnectionConfig& connection, const ProgressCallback& progress,
                                       const CancelFlag& cancel) {
  if (config.scope != BackupScope::FullDatabase) {
    throw AppError(
        AppErrorKind::BACKUP_001,
        fmt::format("MSSQL backup supports the full-database scope only; scope {} is not supported "
                    "(BACKUP DATABASE has no schema-only / data-only mode).",
                    scope_variant_name(config.scope)));
  }
  const auto started = std::chrono::steady_clock::now();
  const MssqlBackupOptions options = config.mssql.value_or(MssqlBackupOptions{});
  const std::string target = mssql_target_database(config.database, connection);
  send_progress(progress, progress_start("Starting MSSQL backup..."));

  const MssqlConnectionSettings settings = parse_mssql_connection_string(url);
  const bool local = is_local_host(settings.host);
  std::optional<std::string> container =
      docker_container_for_port(options.docker_container_name, options.copy_to_host, settings.host,
                                settings.port, local, AppErrorKind::BACKUP_001);
  // A container counts only when the host is this machine; otherwise the server is given the
  // output path as it stands.
  if (!local) container.reset();
  const std::string server_path = container ? container_file("backup") : config.output_path;
  const std::string statement = backup_statement(target, server_path, options);
  // Must be taken before the statement runs, since it is the baseline for deciding whether the
  // output file was written by this backup.
  const std::optional<timespec> before = modification_time(config.output_path);

  // Kept until the container's temporary file has been removed, then thrown.
  std::optional<AppError> failure;
  try {
    mssql_execute_statement(mssql_engine_pool(settings, AppErrorKind::BACKUP_001), statement,
                            AppErrorKind::BACKUP_001, cancel);
  } catch (const AppError& e) {
    failure = e;
  }
  if (container) {
    if (!failure) {
      // Copied beside the output first: a copy that fails leaves what was at the output path.
      StagedOutput copy(config.output_path, StagedOutput::FolderAtTarget::Replace);
      try {
        // Copies from the container to the staged path; only the commit below puts the file at the
        // output path.
        docker_cp(container_path(*container, server_path), host_path(copy.path().string()),
                  AppErrorKind::BACKUP_001);
        if (const auto moved = copy.commit()) {
          failure =
              AppError(AppErrorKind::BACKUP_001, fmt::format("Failed to move the backup into place at {}: {}",
                                                             config.output_path, moved->error.message()));
        }
      } catch (const AppError& e) {
        failure = e;
      }
    }
    // Runs after success and failure alike; -f makes a file that was never written no error.
    docker_exec_as_root(*container, {"rm", "-f", server_path});
  }
  if (failure) throw *failure;

  BackupResult result;
  std::error_code error;
  const bool regular = fs::is_regular_file(config.output_path, error);
  const std::optional<timespec> after = modification_time(config.output_path);
  // The file counts as this backup's if nothing was there before or its time has moved forward. An
  // old .bak with an unchanged time is therefore not reported as the new backup; the result then
  // carries the warning and neither path nor size.
  if (regular && (!before || (after && later(*after, *before)))) {
    result.output_path = config.output_path;
    result.file_size = size_if_readable(config.output_path);
  } else {
    result.warning = kNotOnThisMachine;
  }
  result.duration_ms = elapsed_ms(started);
  send_progress(progress, progress_completed(kBackupCompleted, result.duration_ms, result.file_size));
  return result;
}

BackupResult MssqlBackupEngine::restore(const RestoreConfig& config, const std::string& url,
                                        const ConnectionConfig& connection, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
  constexpr auto kind = AppErrorKind::BACKUP_002;
  const auto started = std::chrono::steady_clock::now();
  const MssqlRestoreOptions options = config.mssql.value_or(MssqlRestoreOptions{});
  const std::string target = mssql_target_database(config.database, connection);
  send_progress(progress, progress_start("Starting MSSQL restore..."));

  MssqlConnectionSettings settings = parse_mssql_connection_string(url);
  const bool local = is_local_host(settings.host);
  // The connection must not sit in the database that is about to go offline, and the target may
  // not exist yet, in which case logging in to it would fail.
  settings.database = "master";
  const MssqlEnginePool pool = mssql_engine_pool(settings, kind);
  std::optional<std::string> container = docker_container_for_port(
      options.docker_container_name, options.copy_to_host, settings.host, settings.port, local, kind);
  if (!local) container.reset();

  std::string server_path = config.input_path;
  if (container) {
    server_path = container_file("restore");
    try {
      docker_cp(host_path(config.input_path), container_path(*container, server_path), kind);
    } catch (const AppError&) {
      // A copy that broke off may have left part of the file in the container.
      docker_exec_as_root(*container, {"rm", "-f", server_path});
      throw;
    }
    // The server process runs as another user inside the container.
    docker_exec_as_root(*container, {"chmod", "644", server_path});
  }
  // The failure comes back as a value so that the next line can clean up before it is thrown.
  std::optional<AppError> failure = restore_in_server(pool, server_path, target, cancel);
  if (container) docker_exec_as_root(*container, {"rm", "-f", server_path});
  if (failure) throw *failure;

  BackupResult result;
  result.output_path = config.input_path;
  result.file_size = size_if_readable(config.input_path);
  result.duration_ms = elapsed_ms(started);
  result.warning = fmt::format("{} MSSQL restore overwrites database '{}' in place with WITH REPLACE.",
                               kRestoreNotTransactional, target);
  send_progress(progress, progress_completed(kRestoreCompleted, result.duration_ms, result.file_size));
  return result;
}

std::vector<std::string> MssqlBackupEngine::restore_file_extensions() const { return {"bak"}; }

// Looks only at the name, without opening the file, and is case-sensitive: "sales.bak" gives
// "bak", while "sales.BAK" gives none.
std::optional<std::string> MssqlBackupEngine::detect_restore_format(const std::string& path) const {
  if (fs::path(path).extension() == ".bak") return "bak";
  return std::nullopt;
}

BackupCapabilities MssqlBackupEngine::capabilities() const {
  BackupCapabilities caps;
  caps.supports_database_listing = true;
  caps.supported_formats = {"bak"};
  return caps;
}

// Decided from the host in the URL alone; no statement is sent to the server.
BackupSupport MssqlBackupEngine::check_support(const std::string& url) {
  if (is_local_host(parse_mssql_connection_string(url).host)) return {};
  return {false, kRemoteReason};
}

std::vector<std::string> MssqlBackupEngine::list_databases(const std::string& url, const ConnectionConfig&) {
  constexpr auto kind = AppErrorKind::BACKUP_001;
  const MssqlEnginePool pool = mssql_engine_pool(parse_mssql_connection_string(url), kind);
  std::vector<std::string> names;
  // Ids 1 to 4 are the system databases master, tempdb, model and msdb.
  for (const auto& row :
       mssql_query_rows(pool, "SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name", kind)) {
    std::optional<std::string> name;
    try {
      // Read directly rather than through mssql_text_or_none, which would turn a decoding error
      // into none; here a decoding error and a NULL each end the listing with their own message.
      // Empty names are skipped.
      name = row.get_str(0);
    } catch (const std::exception& e) {
      throw AppError(kind, fmt::format("Failed to decode database name from sys.databases: {}", e.what()));
    }
    if (!name) throw AppError(kind, "sys.databases returned a NULL database name");
    if (!name->empty()) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace quillmere
