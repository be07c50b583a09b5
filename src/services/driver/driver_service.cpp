/*
 * Finds, downloads and installs the native driver libraries that database kinds require. A
 * download claims its key in a shared map, so a second one for the same kind and version is turned
 * away, and its entry holds the flag that cancel and the exit raise. The install then goes from
 * manifest to archive to unpacked files to the managed folder, reporting progress on the way. A
 * counter of running downloads, lowered by a guard, lets the exit wait for them.
 */
#include "services/driver/driver_service.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "providers/database/factory.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/support/artifact/archive_extract.h"
#include "providers/support/artifact/artifact_download.h"
#include "providers/support/artifact/bundle_install.h"
#include "providers/support/artifact/unique_dir.h"
#include "providers/support/http/http_client.h"
#include "providers/support/manifest/tool_manifest.h"
#include "support/error/install_errors.h"

namespace quillmere {
namespace {

constexpr std::uint32_t kDistributableOracleMajor = 23;
constexpr std::string_view kProgressEvent = "driver://download-progress";

[[noreturn]] void fail(std::string message) { throw AppError(AppErrorKind::DRIVER_002, std::move(message)); }

// The running system's names, as the "no release" message shows them.
constexpr std::string_view kOsName =
#if defined(__APPLE__)
    "macos";
#else
    "linux";
#endif
constexpr std::string_view kArchName =
#if defined(__aarch64__)
    "aarch64";
#elif defined(__x86_64__)
    "x86_64";
#else
        "unknown";
#endif

Json progress_payload(DatabaseType type, std::uint32_t major, const DownloadProgress& progress) {
  Json payload = Json::object();
  payload["engine"] = database_type_name(type);
  payload["major"] = major;
  payload["phase"] = progress.phase;
  // JSON has no way to write NaN or infinity, so such a percentage is sent as null. Unknown byte
  // counts are left out of the payload altogether.
  payload["percent"] = std::isfinite(progress.percent) ? Json(progress.percent) : Json(nullptr);
  if (progress.bytes_downloaded) payload["bytesDownloaded"] = *progress.bytes_downloaded;
  if (progress.bytes_total) payload["bytesTotal"] = *progress.bytes_total;
  payload["message"] = progress.message;
  return payload;
}

// Removes the download's key however the download ends, and tells an exit waiting for it.
class ClaimGuard {
 public:
  // Build it only after the key has been claimed: the destructor removes the key whoever put it
  // there. The map, mutex, condition and counter are borrowed and must outlive the guard.
  ClaimGuard(LockedMap<std::shared_ptr<std::atomic<bool>>>& map, std::string key, std::mutex& running_mutex,
             std::condition_variable& idle, int& running)
      : map_(map), key_(std::move(key)), running_mutex_(running_mutex), idle_(idle), running_(running) {
    std::lock_guard lock(running_mutex_);
    ++running_;
  }
  ~ClaimGuard() {
    // The key goes before the count falls, so an exit that sees zero running downloads finds no
    // key left from them.
    map_.take(key_);
    std::lock_guard lock(running_mutex_);
    // Notifying under the mutex keeps the waiting exit from seeing zero and moving on before this
    // call is done.
    if (--running_ == 0) idle_.notify_all();
  }
  // A copy would lower the count twice for one download.
  ClaimGuard(const ClaimGuard&) = delete;
  ClaimGuard& operator=(const ClaimGuard&) = delete;

 private:
  LockedMap<std::shared_ptr<std::atomic<bool>>>& map_;
  std::string key_;
  std::mutex& running_mutex_;
  std::condition_variable& idle_;
  int& running_;
};

// Thrown inside the download body when the cancel won the race; becomes DRIVER_003.
struct Cancelled {};

}  // namespace

DriverService::DriverService(std::shared_ptr<const DownloadConfig> config,
                             std::shared_ptr<ConnectionPool> pool, std::shared_ptr<const Clock> clock,
                             const ProviderRegistry& registry)
    : config_(std::move(config)), pool_(std::move(pool)), clock_(std::move(clock)), registry_(registry) {}

std::optional<DriverRequirement> DriverService::requirement(DatabaseType type,
                                                            std::optional<std::uint32_t> variant) const {
  return variant ? driver_requirement_for_version(registry_, type, *variant)
                 : driver_requirement_for_type(registry_, type);
}

DriverStatus DriverService::status(DatabaseType type, std::optional<std::uint32_t> variant,
                                   std::optional<std::string> driver_dir) const {
  if (driver_dir) {
    const auto first = driver_dir->find_first_not_of(" \t\r\n\f\v");
    const auto last = driver_dir->find_last_not_of(" \t\r\n\f\v");
    // Trims the folder, and turns one made only of whitespace into no folder at all. For "
    // /opt/x" followed by a line break, first is 2 and last is 7, so six characters remain:
    // "/opt/x".
    driver_dir = first == std::string::npos ? std::nullopt
                                            : std::optional(driver_dir->substr(first, last - first + 1));
  }
  // Only an Oracle request that names a major version can be false here: Oracle with 23 or without
  // a version is distributable, Oracle with 21 is not.
  const bool distributable =
      !variant || type != DatabaseType::Oracle || *variant == kDistributableOracleMajor;
  const auto wanted = requirement(type, variant);
  if (!wanted) {
    // Tells an unsupported version of a kind that does use a driver (required, but neither present
    // nor distributable unless the version allows it) from a kind that needs none, where all the
    // flags are false.
    const bool kind_has_one = variant && driver_requirement_for_type(registry_, type).has_value();
    return {kind_has_one, false, std::nullopt, kind_has_one && distributable};
  }
  DriverStatus status{true, false, std::nullopt, distributable};
  try {
    status.location = check_driver_library(config_->app_data_dir, *wanted, driver_dir);
  } catch (const std::exception&) {
    // A user folder without the library is "not present" here, never an error.
  }
  // Derived from the location, so the two cannot disagree; a failed check has left it empty.
  status.present = status.location.has_value();
  return status;
}

void DriverService::cancel(DatabaseType type, std::optional<std::uint32_t> variant) {
  const auto wanted = requirement(type, variant);
  if (!wanted) return;
  // The key uses the resolved version, not the variant as given, so a cancel without a variant
  // still meets a download that resolved to the same version.
  const auto flag = downloads_.get(fmt::format("{}:{}", database_type_name(type), wanted->version));
  if (flag && *flag) (*flag)->store(true);
}

bool DriverService::stop_for_exit(std::chrono::steady_clock::time_point deadline) {
  // Raised before the snapshot is taken. A download that claims its key too late to be in the
  // snapshot then finds stopped_ set and cancels itself; in the reverse order one could slip
  // between the two.
  stopped_.store(true);
  for (const auto& [key, flag] : downloads_.snapshot()) flag->store(true);
  std::unique_lock lock(running_mutex_);
  // Returns at once when nothing is running, and false when the deadline passes with downloads
  // still under way.
  return running_idle_.wait_until(lock, deadline, [&] { return running_ == 0; });
}

DriverStatus DriverService::download(DatabaseType type, std::optional<std::uint32_t> variant) {
  const std::string_view name = database_type_name(type);
  const auto wanted = requirement(type, variant);
  if (!wanted) {
    if (variant && driver_requirement_for_type(registry_, type)) {
      throw AppError(AppErrorKind::DRIVER_001,
                     fmt::format("{} does not support runtime driver version {}", name, *variant));
    }
    throw AppError(AppErrorKind::DRIVER_001, fmt::format("{} needs no runtime-downloaded driver", name));
  }
  const std::string key = fmt::format("{}:{}", name, wanted->version);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  bool claimed = false;
  // Looking up and claiming are one map operation, so two callers cannot both win the key. claimed
  // turns true only when the first callback supplies a new entry; the empty second one leaves a
  // running download's flag alone.
  downloads_.upsert(
      key,
      [&] {
        claimed = true;
        return flag;
      },
      [](auto&) {});
  if (!claimed)
    throw AppError(AppErrorKind::DRIVER_002,
                   fmt::format("A {} driver download is already in progress", name));
  {
    // The inner block ends the guard before the final status call, so the key is free and the
    // count lowered by then, also when install throws.
    ClaimGuard guard(downloads_, key, running_mutex_, running_idle_, running_);
    // Claimed after the exit raised every flag: this one is cancelled too.
    if (stopped_.load()) flag->store(true);
    try {
      install(type, *wanted, *flag);
    } catch (const Cancelled&) {
      throw AppError(AppErrorKind::DRIVER_003, fmt::format("{} driver download was cancelled", name));
    }
  }
  return status(type, variant, std::nullopt);
}

void DriverService::install(DatabaseType type, const DriverRequirement& wanted,
                            const std::atomic<bool>& cancelled) {
  const std::string& space = wanted.driver_namespace;
  auto client = new_manifest_client(fmt::format("{}/{}", config_->base_url, space), config_->manifest_key,
                                    AppErrorKind::DRIVER_002, clock_);
  ToolManifest manifest;
  try {
    manifest = fetch_tool_manifest(*client, [&] { return cancelled.load(); });
  } catch (const HttpCancelled&) {
    throw Cancelled{};
  }
  // Catches a cancel that came after the fetch last asked, so it is reported as cancelled and not
  // as a missing release.
  if (cancelled.load()) throw Cancelled{};
  const auto release = manifest_release_for_platform(manifest, space, wanted.version);
  if (!release) {
    fail(fmt::format("No downloadable {} {} driver for this platform ({} {})", space, wanted.version, kOsName,
                     kArchName));
  }

  // An optional lets the constructor's failure be caught and translated here, while the folder
  // itself lives on until install returns or throws.
  std::optional<WorkDir> work;
  try {
    work.emplace();
  } catch (const std::exception& e) {
    throw temp_directory_error(AppErrorKind::DRIVER_002, e.what());
  }
  auto emit = [&](const DownloadProgress& progress) {
    // The emitter is asked for anew at each event; without one the event is dropped and the
    // install goes on.
    if (const auto emitter = pool_->emitter()) {
      emitter->emit_json(kProgressEvent, progress_payload(type, wanted.version, progress));
    }
  };
  const std::filesystem::path archive = work->path() / "driver-archive";
  const auto received = download_artifact_to_file(
      release->url, archive, release->sha256, fmt::format("Downloaded {} {} driver", space, wanted.version),
      AppErrorKind::DRIVER_002, emit, [&] { return cancelled.load(); }, download_limit_for(release->size_mb));
  // An empty result is taken as a cancel; otherwise it holds the byte count that the later events
  // repeat as both downloaded and total.
  if (!received) throw Cancelled{};

  // From here the archive is complete: the rest runs to its end whatever a cancel says.
  emit({"extracting", 75, *received, *received, "Extracting driver..."});
  const std::filesystem::path extracted = work->path() / "extracted";
  // The error_code form keeps a failure from leaving as a filesystem exception, so it can be
  // reported as DRIVER_002.
  std::error_code ec;
  std::filesystem::create_directories(extracted, ec);
  if (ec) throw extraction_directory_error(AppErrorKind::DRIVER_002, ec.message());
  // Unpacks into the work folder first, so an archive that fails to unpack throws before the
  // managed folder is touched.
  extract_bundle_archive(archive, extracted, release->format, AppErrorKind::DRIVER_002);
  emit({"installing", 90, *received, *received, "Installing driver..."});
  // The quarantine mark the requirement may ask to clear exists on macOS only; this build has
  // none to clear.
  const std::size_t installed =
      install_tool_bundle(managed_driver_dir(wanted, config_->app_data_dir), extracted, wanted.library_files,
                          AppErrorKind::DRIVER_002);
  emit({"done", 100, *received, *received,
        fmt::format("Installed {} driver file(s) successfully", installed)});
}

}  // namespace quillmere
