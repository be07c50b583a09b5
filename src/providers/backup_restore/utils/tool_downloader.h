#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "providers/support/artifact/download_progress.h"
#include "providers/support/manifest/tool_manifest.h"

namespace quillmere {

class CliToolManager;
struct DownloadConfig;

// The MongoDB Database Tools release fetched from MongoDB's own download host.
inline constexpr std::string_view kMongodbToolsRelease = "100.9.5";

// What one tool download works with; made afresh for every call.
struct ToolDownloader {
  std::string tools_url;  // the tool manifest's service
  std::vector<std::uint8_t> manifest_key;
  std::string mongodb_download_url;  // scheme and host
  std::string mongodb_tools_sha256;
  std::shared_ptr<CliToolManager> tools;  // gives the managed folder; its lookup cache is cleared
  std::shared_ptr<const Clock> clock;
  // Asked while the manifest or the archive arrives; true ends the download (none: never).
  std::function<bool()> cancelled;
};

ToolDownloader new_tool_downloader(const DownloadConfig& config, std::shared_ptr<CliToolManager> tools,
                                   std::shared_ptr<const Clock> clock);

// The highest major version with a release of the bundle for the manifest platform, with that
// release; none when there is none or the manifest cannot be fetched or verified. Blocks on the
// network.
std::optional<std::pair<std::uint32_t, ToolRelease>> latest_manifest_major(const ToolDownloader& downloader,
                                                                           const std::string& bundle);

// Installs the tools of `kind` (a bundle name, compared exactly): MongoDB's own release for
// "mongodb", else the manifest's release for `major` (the latest one without it) into
// tools/{kind}-{major}. Reports the download milestones; the lookup cache is cleared after a
// success. Blocks; throws AppError BACKUP_001 or BACKUP_010 as the failure's source decides, and
// BACKUP_005 when `cancelled` answered true before the archive was complete (once it is, the
// extraction and installation run to their end).
void download_cli_tools(const ToolDownloader& downloader, const std::string& kind,
                        std::optional<std::uint32_t> major, const DownloadProgressCallback& on_progress);

// MongoDB's archive: mongodump and mongorestore copied into the managed tools folder. Every
// failure is BACKUP_001; a kind other than "mongodb", or a build without the archive's digest, is
// refused as not downloadable.
void download_mongodb_tools(const ToolDownloader& downloader, const std::string& kind,
                            const DownloadProgressCallback& on_progress);

std::filesystem::path managed_bundle_dir(const std::filesystem::path& base_dir, const std::string& bundle,
                                         std::uint32_t major);

// The first regular file named `name` in the tree below `dir`, depth first in listing order;
// symbolic links are neither matched nor followed. None when there is none or `dir` is unreadable.
std::optional<std::filesystem::path> find_file_by_name(const std::filesystem::path& dir,
                                                       const std::string& name);

}  // namespace quillmere
