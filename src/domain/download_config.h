#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere {

// Where downloaded drivers and tools come from and go to; built once by setup, immutable, shared
// by the services that download.
struct DownloadConfig {
  // The application data directory; installs go below its "tools".
  std::filesystem::path app_data_dir;
  // The download service; the driver manifests live under "<base_url>/<namespace>".
  std::string base_url;
  // The Ed25519 public key the service signs its manifests with (32 bytes; anything else is
  // refused when a manifest is fetched).
  std::vector<std::uint8_t> manifest_key;
  // The tool bundles' service ("<tools_url>/manifest.json") and the key of its manifest.
  std::string tools_url;
  std::vector<std::uint8_t> tools_manifest_key;
  // MongoDB's download host (scheme and host, no trailing slash) and the expected SHA-256 of its
  // Database Tools archive, lower-case hexadecimal.
  std::string mongodb_download_url;
  std::string mongodb_tools_sha256;
};

}  // namespace quillmere
