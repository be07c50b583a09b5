/*
 * Backs up and restores one CockroachDB database by starting detached server-side jobs over SQL
 * and waiting for them. The data is written to a collection on the node, so a backup reaches this
 * machine only through an optional `docker cp`, and a copy that cannot be made becomes a warning
 * on a successful result. A restore reads the collection first to learn its single database, then
 * restores either straight to the target name or to a temporary name that is swapped in. Each
 * operation validates its input before it connects.
 */
#include "providers/backup_restore/clients/cockroachdb/cockroach_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "domain/backup_restore/url/with_database.h"
#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/cockroachdb/cockroach_collection.h"
#include "providers/backup_restore/utils/backup_errors.h"
#include "providers/backup_restore/utils/docker.h"
#include "providers/backup_restore/utils/progress.h"
#include "support/crypto/uuid.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace fs = std::filesystem;
namespace {

constexpr const char* kContainer = "qm-cockroach";
constexpr const char* kExternDir = "/cockroach/cockroach-data/extern";
constexpr const char* kManifest = "BACKUP_MANIFEST";
// The three built-in databases are left out, so a caller testing whether a name is taken must
// check them separately, as `restore` does.
constexpr const char* kListQuery =
    "SELECT database_name FROM [SHOW DATABASES] WHERE database_name NOT IN ('system', 'defaultdb', "
    "'postgres') "
    "ORDER BY 1";

// Blank text counts as not given. Other text is returned untrimmed, since
// `parse_nodelocal_collection` trims it.
std::optional<std::string> non_blank_option(const std::optional<std::string>& text) {
  if (text && !trim_space(*text).empty()) return text;
  return std::nullopt;
}

// The request's name wins over the connection's, and an empty string counts as unset in both.
// There is no fallback to a default database.
std::string cockroach_target_database(const std::optional<std::string>& requested,
                                      const ConnectionConfig& connection, AppErrorKind kind) {
  if (requested && !requested->empty()) return *requested;
  if (connection.database && !connection.database->empty()) return *connection.database;
  throw AppError(kind, "CockroachDB backup/restore requires a target database; none was selected");
}

std::vector<std::string> cockroach_query_database_names(CockroachSession& session, AppErrorKind kind) {
  auto names = cockroach_query_column(session, kListQuery, "database_name", kind);
  std::erase(names, std::string());
  return names;
}

// Searches at any depth, because the manifest need not lie at the top of a collection. A directory
// that cannot be read ends the walk and gives false, so the caller treats it as no backup.
bool dir_contains_backup_manifest(const fs::path& dir) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() == kManifest) return true;
  }
  return false;
}

// Adds up regular files at any depth. The walk stops at the first traversal error, so the total
// then covers what was visited before it.
std::uint64_t dir_total_size(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (it->is_regular_file(entry_error)) {
      const auto size = it->file_size(entry_error);
      // On failure `file_size` returns the largest value of its type, which would wrap the total,
      // so a file that cannot be measured is left out.
      if (!entry_error) total += size;
    }
  }
  return total;
}

std::string node_message(const std::string& uri) {
  return "Backup succeeded, but the SST directory is on the CockroachDB node at '" + uri +
         "', not on this machine. For a local single-node Docker cluster, enable \"Copy backup from the "
         "container to this host\" (and set the container name) to pull the collection here. Otherwise the "
         "backup stays on the node - retrieve it there.";
}

// `copy_collection_to_host` sets exactly one of the two fields on every return.
struct CopyOutcome {
  std::optional<std::uint64_t> size;  // set when the collection is in place at the output path
  std::optional<std::string> warning;
};

// Pulls the collection through a staging directory beside the output, so a half-copied
// collection never appears under the chosen name.
CopyOutcome copy_collection_to_host(const std::string& container, const NodelocalCollection& collection,
                                    const fs::path& output) {
  const std::string message = node_message(collection.uri);
  // Copying is tied to this one container name; any other gets the general message and no docker
  // call.
  if (container != kContainer) return {.warning = message};
  std::error_code error;
  // `symlink_status` does not follow links, so a dangling symlink at the output path also counts
  // as existing and is left alone.
  if (fs::exists(fs::symlink_status(output, error))) {
    return {.warning =
                fmt::format("Copy-to-host was skipped: the output path '{}' already exists. Quillmere "
                            "will not delete or overwrite it. Choose a new, empty destination to pull the "
                            "collection here; the backup stayed server-side at '{}'.",
                            output.string(), collection.uri)};
  }
  // A bare name such as "backup" has no parent path, so "." stands in. Staging in the output's own
  // directory normally keeps both on one file system, which the later rename needs.
  const fs::path parent = output.has_parent_path() ? output.parent_path() : fs::path(".");
  const fs::path staging = parent / ("quillmere-stage-" + random_uuid_v4());
  const auto remove_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  // The server-side backup has already succeeded by now, so a failed copy is reported as a
  // warning. Throwing would present a usable backup as failed.
  try {
    docker_cp(container_path(kContainer, fmt::format("{}/{}", kExternDir, collection.relative_path)),
              host_path(staging.string()), AppErrorKind::BACKUP_001);
  } catch (const AppError& failure) {
    remove_staging();
    return {.warning =
                fmt::format("Copy-to-host failed while pulling the collection from container '{}': {}. The "
                            "backup ran server-side and the SST collection stays on the node at '{}'; "
                            "retrieve it there.",
                            kContainer, failure.message(), collection.uri)};
  }
  // The copy is renamed to the output only once a manifest is found in it. If that check or the
  // rename fails, control falls through to removing the staging directory and returning the
  // warning.
  if (fs::is_directory(staging, error) && dir_contains_backup_manifest(staging)) {
    fs::rename(staging, output, error);
    if (!error) {
      if (fs::is_directory(output, error)) return {.size = dir_total_size(output)};
      return {.warning = message};
    }
  }
  remove_staging();
  return {.warning = message};
}

// Meant for paths that already carry an error or a cancellation: an AppError from the cleanup is
// swallowed so it cannot replace the original one. IF EXISTS covers a job that stopped before
// creating the database.
void drop_quietly(CockroachSession& session, const std::string& database) {
  try {
    cockroach_execute(session,
                      fmt::format("DROP DATABASE IF EXISTS {} CASCADE", quote_pg_identifier(database)),
                      AppErrorKind::BACKUP_002);
  } catch (const AppError&) {
  }
}

}  // namespace

BackupCapabilities CockroachBackupEngine::capabilities() const {
  return BackupCapabilities{.supports_database_listing = true, .supported_formats = {"crdb"}};
}

// The answer rests on `cockroach_check_url` alone: what it throws reaches the caller, otherwise a
// default BackupSupport is returned.
BackupSupport CockroachBackupEngine::check_support(const std::string& url) {
  cockroach_check_url(url, AppErrorKind::BACKUP_001);
  return {};
}

std::vector<std::string> CockroachBackupEngine::list_databases(const std::string& url,
                                                               const ConnectionConfig&) {
  auto session = cockroach_connect(url, AppErrorKind::BACKUP_001);
  return cockroach_query_database_names(session, AppErrorKind::BACKUP_001);
}

// Input checks, the collection name and the container are settled before the session opens. Then
// come the job, the optional copy and the final progress event, in that order, since the copy
// needs a finished collection.
BackupResult CockroachBackupEngine::backup(const BackupConfig& config, const std::string& url,
                                           const ConnectionConfig& connection,
                                           const ProgressCallback& progress, const CancelFlag& cancel) {
  constexpr auto kind = AppErrorKind::BACKUP_001;
  if (config.scope != BackupScope::FullDatabase) {
    throw AppError(kind,
                   fmt::format("CockroachDB backup supports the full-database scope only; scope {} is not "
                               "supported (BACKUP DATABASE has no schema-only / data-only mode).",
                               scope_variant_name(config.scope)));
  }
  const auto started = std::chrono::steady_clock::now();
  const auto options = config.cockroachdb.value_or(CockroachdbBackupOptions{});
  const auto target = cockroach_target_database(config.database, connection, kind);
  send_progress(progress, progress_start("Starting CockroachDB backup..."));
  // Without a chosen name, a random UUID gives each backup its own collection. Parsing also
  // guarantees a non-empty relative path with no ".." segment, which the container paths built
  // from it depend on.
  const auto collection = parse_nodelocal_collection(
      non_blank_option(options.collection).value_or("quillmere-backup-" + random_uuid_v4()), kind);
  // DETACHED makes the server return a job id at once, leaving the wait to a loop that can report
  // progress and be cancelled. The snapshot is ten seconds old, so rows committed later than that
  // are not in the backup.
  const std::string statement =
      fmt::format("BACKUP DATABASE {} INTO '{}' AS OF SYSTEM TIME '-10s' WITH DETACHED",
                  quote_pg_identifier(target), pg_string_body(collection.uri));
  // Resolved before the job runs: a mistyped container name fails the backup before any work.
  const auto endpoint = cockroach_endpoint(url);
  const bool local = is_local_host(endpoint.host);
  const auto container = docker_container_for_port(options.docker_container_name, options.copy_to_host,
                                                   endpoint.host, endpoint.port, local, kind);

  auto session = cockroach_connect(url, kind);
  const auto job_id = cockroach_start_detached_job(session, statement, kind);
  const auto remove_partial = [&] {
    if (container == kContainer)
      docker_exec_as_root(*container,
                          {"rm", "-rf", fmt::format("{}/{}", kExternDir, collection.relative_path)});
  };
  JobOutcome outcome;
  try {
    outcome = cockroach_wait_for_job(session, job_id, kind, progress, cancel, timing_);
  } catch (const AppError&) {
    remove_partial();
    throw;
  }
  // Cancellation comes back as a value rather than an exception, so the catch block above does not
  // see it and it needs its own branch.
  if (outcome == JobOutcome::Cancelled) {
    remove_partial();
    throw AppError::from_kind(AppErrorKind::BACKUP_005);
  }

  CopyOutcome copy;
  // The copy needs a local node, the user's request and a resolved container. If it was requested
  // but another condition fails, the longer warning explains why; if it was not requested, the
  // user is just told where the files are.
  if (local && options.copy_to_host && container) {
    copy = copy_collection_to_host(*container, collection, config.output_path);
  } else if (options.copy_to_host) {
    copy.warning =
        "Copy-to-host was requested, but this CockroachDB node is not a local / Docker node Quillmere can "
        "pull "
        "files from (docker cp is local-only). The backup ran server-side and the SST collection stays on "
        "the "
        "node; it was not copied to this machine. " +
        node_message(collection.uri);
  } else {
    copy.warning = node_message(collection.uri);
  }
  const auto elapsed = elapsed_ms(started);
  auto done = progress_success(kBackupCompleted, copy.size.value_or(0), elapsed);
  // `progress_success` takes a plain number, so 0 is passed for an unknown size. Assigning the
  // optional afterwards makes the event say "unknown" instead of zero bytes.
  done.bytes_processed = copy.size;
  send_progress(progress, done);
  BackupResult result;
  result.remote_location = collection.uri;
  result.duration_ms = elapsed;
  // The output path and size are filled in only when the collection really is on this machine. The
  // remote location is set in either case.
  if (copy.size) {
    result.output_path = config.output_path;
    result.file_size = copy.size;
  }
  result.warning = std::move(copy.warning);
  return result;
}

// Nothing is changed on the server until the collection is known to hold exactly one database and
// any overwrite is confirmed. With an existing target, the old database stays in place until the
// restore job has succeeded.
BackupResult CockroachBackupEngine::restore(const RestoreConfig& config, const std::string& url,
                                            const ConnectionConfig& connection,
                                            const ProgressCallback& progress, const CancelFlag& cancel) {
  constexpr auto kind = AppErrorKind::BACKUP_002;
  const auto started = std::chrono::steady_clock::now();
  const auto options = config.cockroachdb.value_or(CockroachdbRestoreOptions{});
  const auto target = cockroach_target_database(config.database, connection, kind);
  // Unlike a backup, a restore cannot invent a collection name, so blank input is an error.
  if (trim_space(options.collection).empty()) {
    throw AppError(kind, "CockroachDB restore requires the server-side collection to restore from");
  }
  const auto collection = parse_nodelocal_collection(options.collection, kind);
  send_progress(progress, progress_start("Starting CockroachDB restore..."));

  // Connects through "defaultdb" because the target may not exist yet, and because an overwrite
  // later drops it.
  auto session = cockroach_connect(with_database(url, "defaultdb"), kind);
  // Escaped once here for use inside single quotes in the statements below. Error messages use the
  // unescaped `collection.uri`.
  const std::string uri = pg_string_body(collection.uri);
  auto sources = cockroach_query_column(
      session, fmt::format("SELECT DISTINCT database_name FROM [SHOW BACKUP FROM LATEST IN '{}']", uri),
      "database_name", kind);
  std::erase(sources, std::string());
  // `std::unique` removes only neighbouring duplicates, so the list must be sorted first: {"b",
  // "a", "b"} becomes {"a", "b", "b"} and then {"a", "b"}, which is refused below as two
  // databases.
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  if (sources.empty()) {
    throw AppError(kind,
                   fmt::format("The CockroachDB backup collection '{}' contains no database to restore (SHOW "
                               "BACKUP returned no database_name).",
                               collection.uri));
  }
  if (sources.size() > 1) {
    throw AppError(kind,
                   fmt::format("The CockroachDB backup collection '{}' contains multiple databases ({}); "
                               "whole-database restore needs exactly one.",
                               collection.uri, fmt::join(sources, ", ")));
  }
  const std::string& source = sources.front();
  // The listing query filters these three out, so without this test they would look like free
  // names.
  bool exists = target == "defaultdb" || target == "postgres" || target == "system";
  if (!exists) {
    const auto names = cockroach_query_database_names(session, kind);
    exists = std::find(names.begin(), names.end(), target) != names.end();
  }
  // This case has its own error kind, so a caller can tell a missing confirmation from a failed
  // restore. It is thrown before the job starts.
  if (exists && !options.overwrite) {
    throw AppError(
        AppErrorKind::BACKUP_012,
        fmt::format("Database '{}' already exists. Restoring will DROP and recreate it; confirm the "
                    "destructive overwrite to proceed.",
                    target));
  }
  // An overwrite restores beside the existing database and swaps only after the job succeeded.
  const std::string restored_as = exists ? "quillmere_restore_" + random_uuid_v4() : target;
  // `new_db_name` is added only when the name changes. Restoring "shop" to an absent "shop" uses
  // the short form, while an absent "shop2" or the temporary name of an overwrite needs the
  // option.
  const std::string statement =
      restored_as == source
          ? fmt::format("RESTORE DATABASE {} FROM LATEST IN '{}' WITH DETACHED", quote_pg_identifier(source),
                        uri)
          : fmt::format("RESTORE DATABASE {} FROM LATEST IN '{}' WITH DETACHED, new_db_name = '{}'",
                        quote_pg_identifier(source), uri, pg_string_body(restored_as));
  const auto job_id = cockroach_start_detached_job(session, statement, kind);
  JobOutcome outcome;
  try {
    outcome = cockroach_wait_for_job(session, job_id, kind, progress, cancel, timing_);
  } catch (const AppError&) {
    // When `exists` is true, `restored_as` is the temporary name, so this drop cannot touch the
    // user's database. Otherwise it is the target itself, and no drop is issued.
    if (exists) drop_quietly(session, restored_as);
    throw;
  }
  if (outcome == JobOutcome::Cancelled) {
    if (exists) drop_quietly(session, restored_as);
    throw AppError::from_kind(AppErrorKind::BACKUP_005);
  }
  std::optional<std::string> warning;
  // The swap takes two statements, because the old database must give up its name before the
  // restored one can take it.
  if (exists) {
    try {
      cockroach_execute(session, fmt::format("DROP DATABASE {} CASCADE", quote_pg_identifier(target)), kind);
    } catch (const AppError&) {
      // The drop reported failure, so the temporary copy is discarded and the error passed on.
      drop_quietly(session, restored_as);
      throw;
    }
    try {
      cockroach_execute(session,
                        fmt::format("ALTER DATABASE {} RENAME TO {}", quote_pg_identifier(restored_as),
                                    quote_pg_identifier(target)),
                        kind);
    } catch (const AppError& failure) {
      // The old database is gone at this point and the temporary one holds the restored data, so
      // it is kept and its name is reported for a manual rename.
      throw AppError(kind,
                     fmt::format("The backup was restored as database '{}', but renaming it to '{}' failed: "
                                 "{} Rename it with ALTER DATABASE ... RENAME TO.",
                                 restored_as, target, failure.message()));
    }
    warning = fmt::format(
        "CockroachDB restore dropped and recreated database '{}' from the backup collection.", target);
  }
  auto done = progress_success(kRestoreCompleted, 0, elapsed_ms(started));
  // The restored size is not measured, so the field is cleared rather than showing the 0 passed
  // above.
  done.bytes_processed.reset();
  send_progress(progress, done);
  BackupResult result;
  result.duration_ms = elapsed_ms(started);
  result.warning = std::move(warning);
  return result;
}

}  // namespace quillmere
