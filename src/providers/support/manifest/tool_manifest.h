#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/support/manifest/ed25519_key.h"
#include "support/error/app_error.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

class Clock;

enum class ArchiveFormat : std::uint8_t { Zip, Tgz };

// One downloadable archive.
struct ToolRelease {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits, any case
  double size_mb = 0;  // for display only
  ArchiveFormat format = ArchiveFormat::Zip;
  // Files that must be at the top level of the installed bundle.
  std::vector<std::string> binaries;
};

// The signed list of bundles: bundle name → major version as decimal text → platform key.
struct ToolManifest {
  std::uint32_t schema_version = 0;
  std::map<std::string, std::map<std::string, std::map<std::string, ToolRelease>>> tools;
};

// The only platform the download services publish for.
inline constexpr std::string_view kManifestPlatform = "macos-arm64";

// Fetches and verifies the manifest under one base URL, keeping the last verified one for 300
// seconds (whole seconds, on the injected clock). One per operation; safe to share between
// threads while it lives.
class ManifestClient {
 public:
  ManifestClient(std::string base_url, const Ed25519PublicKey& key, AppErrorKind error_kind,
                 std::shared_ptr<const Clock> clock);

  const std::string& base_url() const { return base_url_; }
  AppErrorKind error_kind() const { return error_kind_; }

 private:
  friend ToolManifest fetch_tool_manifest(ManifestClient& client, const std::function<bool()>& cancelled);

  std::string base_url_;
  Ed25519PublicKey key_;
  AppErrorKind error_kind_;
  std::shared_ptr<const Clock> clock_;
  std::shared_mutex cache_mutex_;  // guards cache_, held only to copy in or out
  std::optional<std::pair<UtcDateTime, ToolManifest>> cache_;
};

// Throws an AppError of `error_kind`, "Invalid CLI-tools public key", for a key that is not 32
// bytes or no curve point.
std::unique_ptr<ManifestClient> new_manifest_client(std::string base_url,
                                                    std::span<const std::uint8_t> public_key,
                                                    AppErrorKind error_kind,
                                                    std::shared_ptr<const Clock> clock);

// The verified manifest: "manifest.json" and its raw 64-byte Ed25519 signature
// "manifest.json.sig" fetched from the base URL (trailing slashes dropped), the signature checked
// over the exact bytes received, then the bytes read strictly as a manifest. Blocks on the
// network (15 s per request); throws AppErrors of the client's kind, or HttpCancelled when
// `cancelled` answered true while a request was waiting. A failure leaves the cache as it was.
ToolManifest fetch_tool_manifest(ManifestClient& client, const std::function<bool()>& cancelled = {});

// The release under bundle, major (decimal, as written) and kManifestPlatform; none when any
// level is missing.
std::optional<ToolRelease> manifest_release_for_platform(const ToolManifest& manifest,
                                                         std::string_view bundle, std::uint32_t major);

// The manifest's shape as JSON text; throws JsonReadError with the reader's description.
ToolManifest parse_tool_manifest(std::string_view text);

}  // namespace quillmere
