/*
 * Supplies the answers of an engine that needs no external tools, supports what it is asked for
 * and writes its backup as a single file. An engine overrides only what differs. The two URL
 * operations hand the request's database to with_database before the URL reaches backup or
 * restore.
 */
#include "domain/backup_restore/ports/backup_restore_provider.h"

#include "domain/backup_restore/url/with_database.h"

namespace quillmere {

std::optional<ToolCheckResult> BackupRestoreProvider::check_tools(std::optional<std::uint32_t>) {
  return std::nullopt;
}

std::vector<std::string> BackupRestoreProvider::required_tools() const { return {}; }

// Asks the virtual required_tools, so an engine that overrides only that list gets its front entry
// here. The empty check is needed because front() on an empty vector is undefined.
std::optional<std::string> BackupRestoreProvider::primary_tool() const {
  auto tools = required_tools();
  if (tools.empty()) return std::nullopt;
  return tools.front();
}

std::optional<std::string> BackupRestoreProvider::server_flavor() const { return std::nullopt; }

bool BackupRestoreProvider::requires_tool_version_match() const { return false; }

// The value-initialized result has supported = true and no reason.
BackupSupport BackupRestoreProvider::check_support(const std::string&) { return {}; }

bool BackupRestoreProvider::restore_reads_local_file() const { return true; }

BackupOutputKind BackupRestoreProvider::backup_output_kind(const BackupConfig&) const {
  return BackupOutputKind::File;
}

bool BackupRestoreProvider::folder_holds_dump(const BackupConfig&, const std::string&) const { return false; }

std::vector<std::string> BackupRestoreProvider::list_databases(const std::string&, const ConnectionConfig&) {
  return {};
}

void BackupRestoreProvider::create_database(const std::string&, const std::string&) {}

// A database that is set but empty still goes through with_database; only an unset one keeps the
// URL as it is.
std::string BackupRestoreProvider::backup_connection_url(const BackupConfig& config, const std::string& url) {
  return config.database ? with_database(url, *config.database) : url;
}

std::string BackupRestoreProvider::restore_connection_url(RestoreConfig& config, const std::string& url) {
  return config.database ? with_database(url, *config.database) : url;
}

}  // namespace quillmere
