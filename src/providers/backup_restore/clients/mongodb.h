#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"

namespace quillmere {

class CliToolManager;

// Backs up with mongodump and restores with mongorestore, looked up under "mongodb"; mongosh (or
// the older mongo shell) lists databases and measures collections. Secrets reach the dump and
// restore tools only through a private --config file, and the shell through its standard input.
class MongoBackupEngine final : public BackupRestoreProvider {
 public:
  explicit MongoBackupEngine(std::shared_ptr<CliToolManager> cli_tools) : cli_tools_(std::move(cli_tools)) {}

  BackupResult backup(const BackupConfig& config, const std::string& url, const ConnectionConfig& connection,
                      const ProgressCallback& progress, const CancelFlag& cancel) override;
  BackupResult restore(const RestoreConfig& config, const std::string& url,
                       const ConnectionConfig& connection, const ProgressCallback& progress,
                       const CancelFlag& cancel) override;
  std::optional<ToolCheckResult> check_tools(std::optional<std::uint32_t> server_major) override;
  std::vector<std::string> restore_file_extensions() const override;
  std::optional<std::string> detect_restore_format(const std::string& path) const override;
  std::vector<std::string> required_tools() const override;
  BackupCapabilities capabilities() const override;
  // A folder for the directory format.
  BackupOutputKind backup_output_kind(const BackupConfig& config) const override;
  // A folder of mongodump's: its database folders hold only collection files (.bson, .json, each
  // perhaps .gz), beside at most its oplog.bson and prelude.json, and at least one file.
  bool folder_holds_dump(const BackupConfig& config, const std::string& folder) const override;
  std::vector<std::string> list_databases(const std::string& url,
                                          const ConnectionConfig& connection) override;
  // Restoring into another database than the backup's renames the namespaces: sets the request's
  // nsFrom/nsTo and answers the URL without a database.
  std::string restore_connection_url(RestoreConfig& config, const std::string& url) override;

 private:
  std::shared_ptr<CliToolManager> cli_tools_;
};

std::vector<std::string> mongodump_args(const BackupConfig& config, const std::string& uri,
                                        const std::optional<std::string>& credentials_path);
std::vector<std::string> mongorestore_args(const RestoreConfig& config, const std::string& uri,
                                           const std::optional<std::string>& credentials_path);

// The database named by the first collection header of a mongodump archive (gzip or not), or none.
std::optional<std::string> archive_source_database(const std::filesystem::path& path);
// The first two bytes are the gzip signature.
bool is_gzip_file(const std::filesystem::path& path);
// Some file below the directory has the extension "gz".
bool dir_contains_gz(const std::filesystem::path& dir);
// A regular file's size, or the sum over the regular files below a directory; 0 otherwise.
std::uint64_t path_size(const std::filesystem::path& path);

}  // namespace quillmere
