/*
 * Writes an Oracle logical backup and answers the engine's questions about formats, databases and
 * URLs. A backup checks its options, opens one worker connection, resolves which owners and tables
 * to dump, then writes them to a temporary file that is renamed onto the output path once
 * complete. While the dump runs, a watcher thread breaks the server call on cancel, and dump
 * errors pass through cancelled_or so that a cancelled job reports as such. No session state
 * carries over between calls.
 */
#include "providers/backup_restore/clients/oracle/provider.h"

#include <fmt/format.h>

#include <filesystem>

#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/oracle/dump_file.h"
#include "providers/backup_restore/clients/oracle/dump_frame.h"
#include "providers/backup_restore/clients/oracle/dump_writer.h"
#include "providers/backup_restore/utils/backup_errors.h"
#include "support/crypto/uuid.h"
#include "support/text/trim_space.h"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

constexpr AppErrorKind kKind = AppErrorKind::BACKUP_001;

// Turns the scope into a list of owners. Selected tables are grouped by owner in order of first
// appearance: with session user APP, the items HR.EMP, JOBS and HR.DEPT give HR with EMP and DEPT,
// then APP with JOBS. Otherwise a named schema gives one owner, and no schema gives the users not
// marked as Oracle-maintained; these carry nullopt instead of a table list.
std::vector<OracleDumpOwner> resolve_owners(const OracleBackupConnection& connection,
                                            const BackupConfig& config,
                                            const std::optional<std::string>& schema) {
  std::vector<OracleDumpOwner> owners;
  if (config.scope == BackupScope::SelectedTables) {
    const auto user =
        query_first_column_texts(connection, "SELECT SYS_CONTEXT('USERENV','SESSION_USER') FROM DUAL", kKind);
    if (user.empty()) throw AppError(kKind, "Could not resolve the current Oracle schema");
    for (const auto& item : config.selected_items) {
      // The first dot splits owner from table, so A.B.C means table B.C of owner A; an item
      // without a dot belongs to the session user.
      const std::size_t dot = item.find('.');
      const std::string owner = dot == std::string::npos ? user.front() : item.substr(0, dot);
      const std::string table = dot == std::string::npos ? item : item.substr(dot + 1);
      auto entry =
          std::find_if(owners.begin(), owners.end(), [&](const auto& o) { return o.owner == owner; });
      // insert returns the position of the new element, which keeps entry valid even when the
      // vector reallocates. The empty table list is set here so that the push_back below has a
      // vector to add to.
      if (entry == owners.end())
        entry = owners.insert(owners.end(), OracleDumpOwner{owner, std::vector<std::string>{}});
      entry->tables->push_back(table);
    }
  } else if (schema) {
    owners.push_back({*schema, std::nullopt});
  } else {
    for (auto& user : query_first_column_texts(
             connection, "SELECT username FROM all_users WHERE oracle_maintained = 'N' ORDER BY username",
             kKind)) {
      owners.push_back({std::move(user), std::nullopt});
    }
  }
  return owners;
}

// Puts the temporary file beside the output, so the final rename stays within one directory. The
// random part keeps two backups to the same path apart: out/shop.sql becomes
// out/shop.sql.{uuid}.quillmere.tmp.
fs::path temporary_path(const fs::path& output) {
  const fs::path name = output.filename().string() + fmt::format(".{}.quillmere.tmp", random_uuid_v4());
  return output.parent_path().empty() ? name : output.parent_path() / name;
}

std::string backup_warning(const OracleDumpCounts& counts) {
  std::string warning =
      "Best-effort logical export: per-table SELECTs are not a consistent snapshot under concurrent writes.";
  if (counts.foreign_keys_omitted > 0) {
    warning += fmt::format(
        " NOTE: {} foreign key(s) referencing tables outside this backup were omitted (partial dump).",
        counts.foreign_keys_omitted);
  }
  if (counts.objects_skipped > 0) {
    warning += fmt::format(
        " NOTE: {} object(s) were skipped because the current user cannot read them (grant SELECT / "
        "SELECT_CATALOG_ROLE to include them).",
        counts.objects_skipped);
  }
  return warning;
}

}  // namespace

OracleBackupEngine::OracleBackupEngine(std::shared_ptr<const fs::path> driver_dir,
                                       std::shared_ptr<OracleClientRuntime> runtime)
    : driver_dir_(std::move(driver_dir)), runtime_(std::move(runtime)) {}

BackupResult OracleBackupEngine::backup(const BackupConfig& config, const std::string& url,
                                        const ConnectionConfig& connection, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
  if (is_selected_scope(config.scope) && config.selected_items.empty()) throw no_selection_error();
  refuse_oracle_ssh_tunnel(connection);
  const auto start = BackupClock::now();
  const OracleBackupOptions options = config.oracle.value_or(OracleBackupOptions{});
  if (options.schema_only && options.data_only) {
    throw AppError(kKind, "Oracle backup: schema_only and data_only cannot both be set");
  }
  progress_message(progress, start, "Connecting to Oracle...");
  std::optional<std::string> schema;
  if (options.schema && !trim_space(*options.schema).empty())
    schema = std::string(trim_space(*options.schema));
  OracleDumpSettings settings;
  // DDL and data can each be switched off by the scope or by the option. A full scope with
  // schema_only set, for example, gives include_ddl true and include_data false.
  settings.include_ddl = config.scope != BackupScope::DataOnly && !options.data_only;
  settings.include_data = config.scope != BackupScope::SchemaOnly && !options.schema_only;
  settings.include_sequences = options.include_sequences;
  // True only when the user named neither tables nor a schema, that is when the owners come from
  // the all_users query.
  settings.lenient = config.scope != BackupScope::SelectedTables && !schema;

  std::unique_ptr<OracleBackupConnection> session;
  try {
    session = open_oracle_backup_connection(url, connection, *driver_dir_, runtime_, kKind);
  } catch (const AppError& error) {
    throw cancelled_or(error, cancel);
  }
  const auto owners = resolve_owners(*session, config, schema);
  // Declared after session, so it is destroyed first: its thread is stopped and joined before the
  // connection it would cancel goes away.
  OracleCancelWatcher watcher(cancel, *session);

  const fs::path output(config.output_path);
  const fs::path temporary = temporary_path(output);
  OracleDumpCounts counts;
  // The outer handler covers a failure to create the writer; the inner one also removes the
  // temporary file. Both replace the error when the job was cancelled.
  try {
    DumpFileWriter out(temporary);
    try {
      counts = write_oracle_dump(*session, out, owners, settings, progress, start, cancel);
      // Raised before the rename, so a backup already at the output path is not replaced by one
      // without objects.
      if (counts.objects_written == 0) {
        throw AppError(
            kKind,
            "No objects to back up - the selected database/schema is empty or not readable with the "
            "current privileges.");
      }
      // Cancel is tested on both sides of sync, as flushing may take a while. The second test is
      // the last point where a cancel can still leave the output path untouched.
      check_cancelled(cancel);
      out.sync();
      check_cancelled(cancel);
      std::error_code renamed;
      fs::rename(temporary, output, renamed);
      if (renamed) throw dump_write_error(renamed.message());
    } catch (const AppError& error) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw cancelled_or(error, cancel);
    }
  } catch (const AppError& error) {
    throw cancelled_or(error, cancel);
  }

  BackupResult result;
  result.output_path = config.output_path;
  result.file_size = dump_file_size(output);
  result.duration_ms = elapsed_ms(start);
  result.objects_count = counts.objects_written;
  result.warning = backup_warning(counts);
  if (progress) {
    BackupProgress done;
    done.percent = 100;
    done.current_object = "Backup completed";
    done.objects_completed = counts.objects_written;
    done.objects_total = counts.objects_written;
    done.bytes_processed = result.file_size;
    done.elapsed_ms = result.duration_ms;
    done.status = BackupProgressStatus::Success;
    progress(done);
  }
  return result;
}

std::vector<std::string> OracleBackupEngine::restore_file_extensions() const { return {"sql"}; }

std::optional<std::string> OracleBackupEngine::detect_restore_format(const std::string& path) const {
  if (fs::path(path).extension() == ".sql") return std::string("sql");
  return std::nullopt;
}

BackupCapabilities OracleBackupEngine::capabilities() const {
  BackupCapabilities capabilities;
  capabilities.supported_formats = {"sql"};
  capabilities.supports_schema_only = true;
  capabilities.supports_data_only = true;
  return capabilities;
}

// Returns at most one name: the container name if the server gives a non-empty one, otherwise the
// database name. An empty, null or unreadable cell moves on to the next query, whereas a query
// that fails throws at once.
std::vector<std::string> OracleBackupEngine::list_databases(const std::string& url,
                                                            const ConnectionConfig& connection) {
  const auto session = open_oracle_backup_connection(url, connection, *driver_dir_, runtime_, kKind);
  for (const char* query : {"SELECT SYS_CONTEXT('USERENV','CON_NAME') FROM DUAL",
                            "SELECT SYS_CONTEXT('USERENV','DB_NAME') FROM DUAL"}) {
    std::vector<OracleTextRow> rows;
    try {
      rows = oracle_worker_text_query(session->handle(), query);
    } catch (const AppError& error) {
      throw as_backup_error(error, kKind);
    }
    if (!rows.empty() && !rows[0].empty() && !rows[0][0].error && rows[0][0].text &&
        !rows[0][0].text->empty()) {
      return {*rows[0][0].text};
    }
  }
  return {};
}

void OracleBackupEngine::create_database(const std::string&, const std::string&) {
  throw AppError(
      AppErrorKind::RES_003,
      "Oracle: a database (PDB) cannot be created for restore - restore into the existing connection");
}

std::string OracleBackupEngine::backup_connection_url(const BackupConfig&, const std::string& url) {
  return url;
}

std::string OracleBackupEngine::restore_connection_url(RestoreConfig&, const std::string& url) { return url; }

}  // namespace quillmere
