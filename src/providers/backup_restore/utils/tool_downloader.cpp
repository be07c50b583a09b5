/*
 * Downloads database command-line tools and installs them in the managed folders.
 * download_cli_tools settles the major version, then takes either the manifest's bundle or
 * MongoDB's own archive. Both routes run the same stages: a work folder, a download checked
 * against a SHA-256 digest, extraction, installation, clearing of the tool lookup cache, and the
 * "done" report. Cancellation counts only until the archive has arrived.
 */
#include "providers/backup_restore/utils/tool_downloader.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <system_error>

#include "domain/download_config.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "providers/support/artifact/archive_extract.h"
#include "providers/support/artifact/artifact_download.h"
#include "providers/support/artifact/bundle_install.h"
#include "providers/support/artifact/unique_dir.h"
#include "providers/support/http/http_client.h"
#include "support/error/install_errors.h"
#include "support/text/decimal_integer.h"

namespace quillmere {
namespace {

constexpr char kExtracting[] = "Extracting archive...";
constexpr char kInstalling[] = "Installing tools...";
// The placeholder takes the number of tools installed.
constexpr char kInstalled[] = "Installed {} tool(s) successfully";

namespace fs = std::filesystem;

// The platform of the manifest key every download asks for, as the "no release" message names it.
constexpr std::string_view kPlatformOs = "macos";
constexpr std::string_view kPlatformArch = "aarch64";
// The placeholder takes kMongodbToolsRelease. The ending also matters: format_of_url reads it to
// pick the extractor.
constexpr const char* kMongodbArchivePath = "/tools/db/mongodb-database-tools-macos-arm64-{}.zip";
// Each name is both what is searched for in the unpacked archive and the file name it gets in the
// tools folder.
constexpr const char* kMongodbTools[] = {"mongodump", "mongorestore"};

[[noreturn]] void fail(AppErrorKind kind, std::string message) { throw AppError(kind, std::move(message)); }

[[noreturn]] void fail_cancelled(const std::string& kind) {
  throw AppError(AppErrorKind::BACKUP_005, fmt::format("{} tools download was cancelled", kind));
}

// The callback is tested first because calling an empty std::function throws.
bool is_cancelled(const ToolDownloader& downloader) { return downloader.cancelled && downloader.cancelled(); }

// Every ending other than ".tgz" counts as Zip.
ArchiveFormat format_of_url(std::string_view url) {
  return url.ends_with(".tgz") ? ArchiveFormat::Tgz : ArchiveFormat::Zip;
}

fs::path archive_in(const WorkDir& work, ArchiveFormat format) {
  return work.path() / (format == ArchiveFormat::Tgz ? "tools.tgz" : "tools.zip");
}

// Turns whatever the work folder's creation throws into an error of the caller's kind, so each
// route reports under its own code.
WorkDir make_work_dir(AppErrorKind kind) {
  try {
    return WorkDir();
  } catch (const std::exception& e) {
    throw temp_directory_error(kind, e.what());
  }
}

// A subfolder of its own keeps the archive itself out of the tree that is searched or installed
// from.
fs::path make_extraction_dir(const WorkDir& work, AppErrorKind kind) {
  const fs::path extracted = work.path() / "extracted";
  std::error_code ec;
  fs::create_directories(extracted, ec);
  if (ec) throw extraction_directory_error(kind, ec.message());
  return extracted;
}

// The manifest's key for a major version: an optional "+", then decimal digits within 32 bits.
std::optional<std::uint32_t> major_of_key(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  const auto value = parse_decimal_u64(key);
  // The range is checked before the cast, which would otherwise wrap: 4294967313 would pass for
  // major 17.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Copies one executable into the tools folder under a temporary name and renames it into place,
// so a running copy of the old one is never overwritten in place.
void install_mongodb_tool(const fs::path& source, const fs::path& tools_dir, const std::string& name) {
  // The temporary file lies in the destination folder because a rename only works within one file
  // system. mkstemp writes over the six X characters, hence the mutable string.
  std::string staged = (tools_dir / ("." + name + ".partial-XXXXXX")).string();
  const int fd = ::mkstemp(staged.data());
  if (fd < 0) throw file_copy_error(AppErrorKind::BACKUP_001, name, std::strerror(errno));
  ::close(fd);
  std::error_code ec;
  // mkstemp has already created the file, so without overwrite_existing the copy would fail.
  fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(staged, ec);
    throw file_copy_error(AppErrorKind::BACKUP_001, name, ec.message());
  }
  // Makes the tool executable whatever mode extraction left on it, and does so before the rename
  // so that the final name never stands for a file that cannot be run.
  if (::chmod(staged.c_str(), 0755) != 0) {
    // The text is taken at once, since removing the file may change errno.
    const std::string reason = std::strerror(errno);
    fs::remove(staged, ec);
    throw file_permissions_error(AppErrorKind::BACKUP_001, name, reason);
  }
  fs::rename(staged, tools_dir / name, ec);
  if (ec) {
    // Copied before the removal, which reuses ec.
    const std::string reason = ec.message();
    fs::remove(staged, ec);
    throw file_copy_error(AppErrorKind::BACKUP_001, name, reason);
  }
}

// The manifest route: finds the release for this exact kind and major, then downloads, unpacks and
// installs it into the folder of that pair.
void download_manifest_bundle(const ToolDownloader& downloader, const std::string& kind, std::uint32_t major,
                              const DownloadProgressCallback& on_progress) {
  constexpr AppErrorKind kKind = AppErrorKind::BACKUP_010;
  auto client = new_manifest_client(downloader.tools_url, downloader.manifest_key, kKind, downloader.clock);
  ToolManifest manifest;
  try {
    manifest = fetch_tool_manifest(*client, downloader.cancelled);
  } catch (const HttpCancelled&) {
    // Gives a cancelled manifest fetch the same BACKUP_005 error as a cancelled archive download.
    // Other failures pass through unchanged.
    fail_cancelled(kind);
  }
  const auto release = manifest_release_for_platform(manifest, kind, major);
  if (!release) {
    fail(kKind, fmt::format("No downloadable {} {} toolset for this platform ({} {})", kind, major,
                            kPlatformOs, kPlatformArch));
  }
  const WorkDir work = make_work_dir(kKind);
  const fs::path archive = archive_in(work, release->format);
  // The manifest supplies the address, the digest and the size from which the download limit is
  // derived.
  const auto arrived = download_artifact_to_file(
      release->url, archive, release->sha256, fmt::format("Downloaded {} {} archive", kind, major), kKind,
      on_progress, downloader.cancelled, download_limit_for(release->size_mb));
  // A result without a value is read as a cancellation.
  if (!arrived) fail_cancelled(kind);
  const std::uint64_t received = *arrived;
  // The received count stands for the total too, so the byte figures stay full through the
  // remaining stages.
  on_progress({"extracting", 75, received, received, kExtracting});
  const fs::path extracted = make_extraction_dir(work, kKind);
  // Extraction is given BACKUP_001, while the other steps of this route use BACKUP_010.
  extract_bundle_archive(archive, extracted, release->format, AppErrorKind::BACKUP_001);
  on_progress({"installing", 90, received, received, kInstalling});
  const std::size_t installed =
      install_tool_bundle(managed_bundle_dir(downloader.tools->tools_base_dir(), kind, major), extracted,
                          release->binaries, kKind);
  // Cleared before "done" is reported, so a listener that looks the tools up at that point does
  // not get an earlier cached answer.
  downloader.tools->clear_tool_cache();
  on_progress({"done", 100, received, received, fmt::format(kInstalled, installed)});
}

}  // namespace

// The values are matched to the fields by position, and several are plain strings, so a changed
// field order could compile and still mix them up. The cancelled callback stays empty, meaning
// never cancelled, until the caller sets it.
ToolDownloader new_tool_downloader(const DownloadConfig& config, std::shared_ptr<CliToolManager> tools,
                                   std::shared_ptr<const Clock> clock) {
  return ToolDownloader{
      config.tools_url, config.tools_manifest_key, config.mongodb_download_url, config.mongodb_tools_sha256,
      std::move(tools), std::move(clock)};
}

// An empty result may also mean the fetch was cancelled, so a caller that cares must ask the
// cancelled callback itself, as download_cli_tools does.
std::optional<std::pair<std::uint32_t, ToolRelease>> latest_manifest_major(const ToolDownloader& downloader,
                                                                           const std::string& bundle) {
  ToolManifest manifest;
  try {
    auto client = new_manifest_client(downloader.tools_url, downloader.manifest_key, AppErrorKind::BACKUP_010,
                                      downloader.clock);
    manifest = fetch_tool_manifest(*client, downloader.cancelled);
  } catch (const std::exception&) {
    return std::nullopt;  // offline, unverifiable or cancelled: nothing to offer
  }
  const auto majors = manifest.tools.find(bundle);
  if (majors == manifest.tools.end()) return std::nullopt;
  std::optional<std::pair<std::uint32_t, ToolRelease>> latest;
  for (const auto& [key, platforms] : majors->second) {
    const auto major = major_of_key(key);
    if (!major) continue;
    const auto release = platforms.find(std::string(kManifestPlatform));
    // A major without a release for this platform is passed over: if 17 lacks one and 16 has one,
    // the answer is 16.
    if (release == platforms.end()) continue;
    // Majors compare as numbers, so 16 beats 9, which text order would reverse. Keys such as "17"
    // and "+17" give the same major, and the one visited later wins.
    if (!latest || *major >= latest->first) latest.emplace(*major, release->second);
  }
  return latest;
}

void download_cli_tools(const ToolDownloader& downloader, const std::string& kind,
                        std::optional<std::uint32_t> major, const DownloadProgressCallback& on_progress) {
  if (is_cancelled(downloader)) fail_cancelled(kind);
  if (!major) {
    if (auto latest = latest_manifest_major(downloader, kind)) major = latest->first;
    // The lookup hides a cancellation as "no release". Without this second check, a cancelled
    // request would go on to the MongoDB route and could be reported as not downloadable.
    if (is_cancelled(downloader)) fail_cancelled(kind);
  }
  // MongoDB takes its own archive even when a major is given. Any other kind without a major is
  // sent there to be refused, so "postgresql" with an unreachable manifest ends in "Automatic
  // download is not available for postgresql".
  if (!major || kind == "mongodb") return download_mongodb_tools(downloader, kind, on_progress);
  download_manifest_bundle(downloader, kind, *major, on_progress);
}

void download_mongodb_tools(const ToolDownloader& downloader, const std::string& kind,
                            const DownloadProgressCallback& on_progress) {
  constexpr AppErrorKind kKind = AppErrorKind::BACKUP_001;
  // Without the build's digest nothing could be verified, so nothing is fetched.
  if (kind != "mongodb" || downloader.mongodb_tools_sha256.empty()) {
    fail(kKind, fmt::format("Automatic download is not available for {}", kind));
  }
  // The path starts with a slash, so the configured host is expected without one at its end. With
  // release 100.9.5 the file name is mongodb-database-tools-macos-arm64-100.9.5.zip.
  const std::string url =
      downloader.mongodb_download_url + fmt::format(fmt::runtime(kMongodbArchivePath), kMongodbToolsRelease);
  const ArchiveFormat format = format_of_url(url);
  const WorkDir work = make_work_dir(kKind);
  const fs::path archive = archive_in(work, format);
  // The MongoDB source reports the length its response stated, which the last report carries.
  std::optional<std::uint64_t> stated;
  const auto arrived = download_artifact_to_file(
      url, archive, downloader.mongodb_tools_sha256, "MongoDB tools", kKind,
      [&](const DownloadProgress& progress) {
        stated = progress.bytes_total;
        on_progress(progress);
      },
      downloader.cancelled);
  if (!arrived) fail_cancelled(kind);
  const std::uint64_t received = *arrived;
  on_progress({"extracting", 75, received, stated, kExtracting});
  const fs::path extracted = make_extraction_dir(work, kKind);
  if (format == ArchiveFormat::Tgz) {
    extract_tar_gz(archive, extracted, kKind);
  } else {
    extract_zip(archive, extracted, kKind);
  }
  on_progress({"installing", 90, received, stated, kInstalling});
  const fs::path tools_dir = downloader.tools->tools_dir();
  std::error_code ec;
  fs::create_directories(tools_dir, ec);
  if (ec) throw tools_directory_error(kKind, ec.message());
  std::size_t installed = 0;
  for (const char* name : kMongodbTools) {
    const auto found = find_file_by_name(extracted, name);
    // A tool missing from the archive is skipped and only finding none is an error, so an archive
    // with just mongodump reports 1 tool installed.
    if (!found) continue;
    install_mongodb_tool(*found, tools_dir, name);
    ++installed;
  }
  if (installed == 0) fail(kKind, "No MongoDB tools binaries found in the downloaded archive");
  downloader.tools->clear_tool_cache();
  on_progress({"done", 100, received, stated, fmt::format(kInstalled, installed)});
}

// For "postgresql" and 17 this is tools/postgresql-17 under the base folder. Each major has its
// own folder, so installing one leaves the others in place.
fs::path managed_bundle_dir(const fs::path& base_dir, const std::string& bundle, std::uint32_t major) {
  return base_dir / "tools" / fmt::format("{}-{}", bundle, major);
}

std::optional<fs::path> find_file_by_name(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  // increment(ec) is used because ++ would throw. A read error midway ends the search with no
  // result.
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    // Kept apart from ec so that an entry whose type cannot be read is skipped without ending the
    // walk.
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (!type_error && fs::is_regular_file(status) && it->path().filename() == name) return it->path();
  }
  return std::nullopt;
}

}  // namespace quillmere
