#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/database/database_type.h"
#include "domain/download_config.h"
#include "providers/database/driver_library.h"
#include "providers/database/runtime/locked_map.h"

namespace quillmere {

class Clock;
class ConnectionPool;
class ProviderRegistry;

// Whether a kind's native client library is needed, found, and downloadable.
struct DriverStatus {
  bool required = false;
  bool present = false;
  std::optional<DriverLocation> location;  // where it was found, when present
  bool distributable = false;
};

// Downloads, installs and reports the native client libraries providers load at run time (only
// Oracle's). One per process; every member is safe from any thread. A download blocks its caller
// until it ends; at most one runs per kind and major version.
class DriverService {
 public:
  // `pool` lends its event emitter for the progress events; `registry` says which kinds need a
  // library and must outlive the service.
  DriverService(std::shared_ptr<const DownloadConfig> config, std::shared_ptr<ConnectionPool> pool,
                std::shared_ptr<const Clock> clock, const ProviderRegistry& registry);

  // Fetches the signed manifest, downloads and verifies the archive, installs the library into
  // its managed folder and answers the new status. Sends "driver://download-progress" events
  // once the manifest verified. Throws DRIVER_001 for a kind or major without a downloadable
  // library, DRIVER_002 for a failure (or a download of the same key already running), DRIVER_003
  // when cancelled while the archive was arriving.
  DriverStatus download(DatabaseType type, std::optional<std::uint32_t> variant);

  // Never throws for a missing or unreadable library: that is "not present".
  DriverStatus status(DatabaseType type, std::optional<std::uint32_t> variant,
                      std::optional<std::string> driver_dir) const;

  // Asks the running download of the key to stop; nothing when none runs.
  void cancel(DatabaseType type, std::optional<std::uint32_t> variant);

  // For the exit: cancels every running download, refuses new ones as cancelled, and waits until
  // `deadline` for the running ones to have returned (their working files removed). Answers
  // whether none is left.
  bool stop_for_exit(std::chrono::steady_clock::time_point deadline);

 private:
  std::optional<DriverRequirement> requirement(DatabaseType type, std::optional<std::uint32_t> variant) const;
  void install(DatabaseType type, const DriverRequirement& requirement, const std::atomic<bool>& cancelled);

  std::shared_ptr<const DownloadConfig> config_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<const Clock> clock_;
  const ProviderRegistry& registry_;
  // Running downloads by "{type}:{major}", each with its cancel flag.
  LockedMap<std::shared_ptr<std::atomic<bool>>> downloads_;
  std::atomic<bool> stopped_{false};
  // The download calls under way, counted from their claim to their return.
  std::mutex running_mutex_;
  std::condition_variable running_idle_;
  int running_ = 0;  // guarded by running_mutex_
};

}  // namespace quillmere
