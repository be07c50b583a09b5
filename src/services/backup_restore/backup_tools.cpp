// The backup service's command-line tools: their configured paths, version and installation
// checks, and downloads.
#include <fmt/format.h>

#include "domain/database/database_type_alias.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "providers/backup_restore/utils/process_runner.h"
#include "providers/backup_restore/utils/tool_download_status.h"
#include "providers/backup_restore/utils/tool_downloader.h"
#include "services/backup_restore/backup_restore_service.h"
#include "support/error/backup_restore_errors.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

// Takes the tool's place in the key when the kind is not recognised or its engine names no primary
// tool.
constexpr const char* kUnknownTool = "unknown";

// The name an engine looks its tools up under: its flavour (mysql, mariadb) or its kind's name.
std::string tool_family(const BackupRestoreProvider& engine, DatabaseType type) {
  // The version check and update_cli_config both build their key here. If they differed, a path
  // the user configured would not be found by the check.
  return engine.server_flavor().value_or(std::string(database_type_name(type)));
}

}  // namespace

ToolVersionCheck BackupRestoreService::check_tool_version(const std::string& database_type,
                                                          const std::optional<std::string>& server_version,
                                                          std::optional<std::uint32_t> server_major) {
  // Throws for an unknown kind, which is why the alias lookup below can be dereferenced without a
  // test.
  const auto engine = engine_for(database_type);
  ToolVersionCheck check{.server_version = server_version};
  const std::optional<std::string> tool = engine->primary_tool();
  // An engine without a tool has nothing to run, so the answer holds just the server version it
  // was given.
  if (!tool) return check;
  const std::string family = tool_family(*engine, *database_type_from_alias(database_type));
  // The server's major narrows the lookup only for engines that need a matching tool; for the
  // others it is withheld.
  const auto lookup_major = engine->requires_tool_version_match() ? server_major : std::nullopt;
  const std::filesystem::path path = locate_cli_tool(*cli_tools_, family, *tool, lookup_major);
  // For messages only; the tool is started with the unconverted path.
  const std::string shown = utf8_lossy(path.string());
  ProcessOutput output;
  try {
    output = run_tool_version(path);
  } catch (const ProcessStartError& e) {
    throw tool_run_error(shown, e.reason());
  } catch (const AppError& e) {
    throw tool_run_error(shown, e.message());
  }
  // A timeout comes back as a flag on the output, not as an exception, so it needs its own test
  // before the text is parsed.
  if (output.timed_out) {
    throw AppError(AppErrorKind::BACKUP_003,
                   fmt::format("Failed to run '{}': it gave no answer within 10 seconds", shown));
  }
  // Both streams are searched, so it does not matter which one the tool prints its version to.
  check.client_version = parse_tool_version(output.stdout_text + output.stderr_text, *tool);
  if (!server_version) return check;
  const auto server = parse_server_major(*server_version);
  const auto client = check.client_version ? parse_server_major(*check.client_version) : std::nullopt;
  // Only majors are compared, and both must be known. Client 14.1 against server 16.2 is 14 < 16
  // and incompatible; client 16.0 against 16.4 is equal and passes, as does a newer client.
  if (server && client && *client < *server) {
    check.compatible = false;
    check.message = fmt::format(
        "{0} {1} is older than the server (major {2}). Install {0} {2} or newer to back "
        "up this server.",
        *tool, check.client_version.value_or(""), *server);
  }
  return check;
}

std::optional<ToolCheckResult> BackupRestoreService::check_tools_installed(
    const std::string& database_type, std::optional<std::uint32_t> server_major) {
  return engine_for(database_type)->check_tools(server_major);
}

std::vector<CliToolConfig> BackupRestoreService::cli_configs() const {
  std::vector<CliToolConfig> out;
  for (auto& [key, path] : cli_tools_->custom_tool_paths()) {
    // Keys have the form kind:tool, and only the part before the first colon is reported:
    // "mysql:mysqldump" gives "mysql". A key without a colon is skipped.
    const auto colon = key.find(':');
    if (colon == std::string::npos) continue;
    out.push_back(CliToolConfig{key.substr(0, colon), PathMode::CustomPath, path});
  }
  return out;
}

void BackupRestoreService::update_cli_config(const CliToolConfig& config) {
  std::string kind = config.database_type;
  std::string tool = kUnknownTool;
  if (const auto type = database_type_from_alias(config.database_type)) {
    const auto engine = engines_(*type, cli_tools_);
    kind = tool_family(*engine, *type);
    tool = engine->primary_tool().value_or(kUnknownTool);
  }
  // CustomPath without a path changes nothing stored, yet the cached lookup is still dropped
  // below.
  if (config.path_mode != PathMode::CustomPath) {
    cli_tools_->remove_custom_tool_path(kind, tool);
  } else if (config.custom_path) {
    cli_tools_->set_custom_tool_path(kind, tool, *config.custom_path);
  }
  // Comes after the change: dropped earlier, a lookup in between could cache the old path again.
  cli_tools_->invalidate_tool_cache(kind, tool);
}

void BackupRestoreService::download_tools(const std::string& kind, std::optional<std::uint32_t> major,
                                          const DownloadProgressCallback& on_progress) {
  // Counted before waiting for download_mutex_, so the exit also waits for downloads that have not
  // started.
  const JobCall call(*this);
  std::lock_guard lock(download_mutex_);
  // Fresh for each download, so a cancel meant for an earlier one does not stop this one.
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard flag_lock(download_flag_mutex_);
    flag->store(downloads_stopped_);
    download_flag_ = flag;
  }
  struct Unpublish {
    BackupRestoreService& service;
    // Runs on a throw too. It is declared after the download_mutex_ guard and so destroyed before
    // it, which keeps it from clearing the flag of the next download.
    ~Unpublish() {
      std::lock_guard flag_lock(service.download_flag_mutex_);
      service.download_flag_.reset();
    }
  } unpublish{*this};
  ToolDownloader downloader = new_tool_downloader(*downloads_, cli_tools_, clock_);
  // Captures the shared_ptr by value, so the flag stays valid after download_flag_ is reset.
  downloader.cancelled = [flag] { return flag->load(); };
  download_cli_tools(downloader, kind, major, on_progress);
}

ToolDownloadStatus BackupRestoreService::download_status(const std::string& kind,
                                                         std::optional<std::uint32_t> server_major) const {
  // Takes no download lock, so it can answer while a download is running.
  return tool_download_status(new_tool_downloader(*downloads_, cli_tools_, clock_), kind, server_major);
}

}  // namespace quillmere
