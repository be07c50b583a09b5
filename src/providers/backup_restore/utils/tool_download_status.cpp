/*
 * Answers whether the command-line tools for a database kind can be downloaded, and at which
 * version and size. tool_download_status takes the built-in answer for the kind first, then asks
 * the tool manifest through find_release and replaces that answer when a release comes back.
 * Nothing is installed or stored here, so each call reads the manifest again.
 */
#include "providers/backup_restore/utils/tool_download_status.h"

#include "providers/backup_restore/utils/tool_downloader.h"

namespace quillmere {
namespace {

constexpr double kMongodbToolsSizeMb = 70.0;

// With no server version the choice is left to latest_manifest_major, which turns its own failures
// into an empty result. With one, the manifest is fetched here and the caller's version is handed
// back beside the release.
std::optional<std::pair<std::uint32_t, ToolRelease>> find_release(const ToolDownloader& downloader,
                                                                  const std::string& kind,
                                                                  std::optional<std::uint32_t> server_major) {
  if (!server_major) return latest_manifest_major(downloader, kind);
  try {
    auto client = new_manifest_client(downloader.tools_url, downloader.manifest_key, AppErrorKind::BACKUP_010,
                                      downloader.clock);
    const auto release = manifest_release_for_platform(fetch_tool_manifest(*client), kind, *server_major);
    if (!release) return std::nullopt;
    return std::pair(*server_major, *release);
  } catch (const std::exception&) {
    return std::nullopt;  // offline or unverifiable: the built-in answer stands
  }
}

}  // namespace

std::string homebrew_install_hint(const std::string& kind) {
  if (kind == "postgresql") {
    return "Install via Homebrew:\n  brew install postgresql@16\nThis includes pg_dump, pg_restore, and "
           "psql.";
  }
  if (kind == "mysql")
    return "Install via Homebrew:\n  brew install mysql-client\nThis includes mysqldump and mysql CLI.";
  if (kind == "mariadb") {
    return "Install via Homebrew:\n  brew install mariadb\nThis includes mariadb-dump and the mariadb CLI.";
  }
  return "";
}

ToolDownloadStatus builtin_tool_download_status(const std::string& kind) {
  ToolDownloadStatus status{.database_type = kind};
  // MongoDB is downloadable without the manifest. The version shown is the constant that
  // download_mongodb_tools puts in its archive name, so the two cannot drift apart.
  if (kind == "mongodb") {
    status.downloadable = true;
    status.tool_name = "mongodump";
    status.version = std::string(kMongodbToolsRelease);
    status.download_size_mb = kMongodbToolsSizeMb;
    return status;
  }
  if (kind == "postgresql") {
    status.tool_name = "pg_dump";
  } else if (kind == "mysql") {
    status.tool_name = "mysqldump";
  } else if (kind == "mariadb") {
    status.tool_name = "mariadb-dump";
  } else {
    // A kind with no branch above returns early, without install instructions.
    status.tool_name = "native";
    return status;
  }
  status.install_instructions = homebrew_install_hint(kind);
  return status;
}

ToolDownloadStatus tool_download_status(const ToolDownloader& downloader, const std::string& kind,
                                        std::optional<std::uint32_t> server_major) {
  ToolDownloadStatus status = builtin_tool_download_status(kind);
  const auto release = find_release(downloader, kind, server_major);
  if (!release) return status;
  // A fresh record rather than an edited one, so the built-in install instructions are not carried
  // over. The version comes from the release found: with no server_major and 17 as the latest,
  // version is "17" and server_major is 17.
  return ToolDownloadStatus{.downloadable = true,
                            .database_type = kind,
                            .tool_name = std::move(status.tool_name),
                            .version = std::to_string(release->first),
                            .download_size_mb = release->second.size_mb,
                            .server_major = release->first};
}

}  // namespace quillmere
