#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/backup_restore/ports/backup_records.h"

namespace quillmere {

struct ConnectionConfig;

// Receives each progress record of a job; empty when nobody listens. Called from the job's thread.
using ProgressCallback = std::function<void(const BackupProgress&)>;
// Raised by the backup service when the user cancels the running job; engines only read it.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

struct BackupCapabilities {
  bool requires_cli_tools = false;
  bool supports_parallel = false;
  bool supports_schema_only = false;
  bool supports_data_only = false;
  bool supports_database_listing = false;
  std::vector<std::string> supported_formats;
};

struct BackupSupport {
  bool supported = true;
  std::optional<std::string> reason;  // present when not supported
};

// How a backup's output reaches the path the user named.
enum class BackupOutputKind : std::uint8_t {
  File,     // a file, written beside the path and moved there once the backup succeeded
  Folder,   // a folder (the directory formats), written and moved the same way
  InPlace,  // the engine writes the path itself, as given: a path on the database server
};

enum class ToolStatus : std::uint8_t { Found = 0, NotFound = 1, VersionMismatch = 2, Downloading = 3 };

struct ToolCheckResult {
  std::string database_type;  // the kind (or flavour) the tools were looked up for
  std::string tool;           // the primary tool
  std::vector<std::string> required_tools;
  std::optional<std::string> path;
  std::optional<std::string> version;
  ToolStatus status = ToolStatus::NotFound;
};

// The backup and restore engine of one database kind. One object is made per job or command and
// dropped at its end; engines hold only shared, thread-safe state, so any thread may call any
// operation. Operations block until their work (a child process, the SQLite library) has ended;
// callers run them on the task pool. Failures are thrown as AppError of the backup category.
class BackupRestoreProvider {
 public:
  virtual ~BackupRestoreProvider() = default;

  // `url` comes from backup_connection_url; `connection` holds its secrets unsealed. Throws
  // BACKUP_005 when `cancel` ends the work.
  virtual BackupResult backup(const BackupConfig& config, const std::string& url,
                              const ConnectionConfig& connection, const ProgressCallback& progress,
                              const CancelFlag& cancel) = 0;
  // `url` comes from restore_connection_url.
  virtual BackupResult restore(const RestoreConfig& config, const std::string& url,
                               const ConnectionConfig& connection, const ProgressCallback& progress,
                               const CancelFlag& cancel) = 0;
  // The tool-driven engines locate and probe their primary tool; the others answer none at once.
  // Never throws.
  virtual std::optional<ToolCheckResult> check_tools(std::optional<std::uint32_t> server_major);
  virtual std::vector<std::string> restore_file_extensions() const = 0;
  virtual std::optional<std::string> detect_restore_format(const std::string& path) const = 0;
  virtual std::vector<std::string> required_tools() const;
  // The first required tool.
  virtual std::optional<std::string> primary_tool() const;
  // The name tools are looked up and installed under instead of the kind's own.
  virtual std::optional<std::string> server_flavor() const;
  virtual bool requires_tool_version_match() const;
  virtual BackupCapabilities capabilities() const = 0;
  virtual BackupSupport check_support(const std::string& url);
  virtual bool restore_reads_local_file() const;
  // File unless the engine says otherwise for this request.
  virtual BackupOutputKind backup_output_kind(const BackupConfig& config) const;
  // For a Folder output: whether `folder` holds a dump of the request's format, the only folder a
  // backup may replace. None by default.
  virtual bool folder_holds_dump(const BackupConfig& config, const std::string& folder) const;
  virtual std::vector<std::string> list_databases(const std::string& url, const ConnectionConfig& connection);
  virtual void create_database(const std::string& url, const std::string& name);
  // The stored URL with the request's database, when it names one.
  virtual std::string backup_connection_url(const BackupConfig& config, const std::string& url);
  virtual std::string restore_connection_url(RestoreConfig& config, const std::string& url);
};

}  // namespace quillmere
