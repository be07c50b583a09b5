/*
 * Gathers the download addresses, keys and checksum fixed at build time into one configuration for
 * the given data directory.
 */
#include "app/download_settings.h"

#include <optional>
#include <string_view>

#include "build_config.h"

namespace quillmere::app {
namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Joins two digits into a byte, high digit first: "1f" gives 1 * 16 + 15 = 31. The 64 digits make
// 32 bytes.
std::vector<std::uint8_t> key_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  if (hex.size() != 64) return out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
    // Returns a fresh empty vector, not the bytes decoded so far, so a key is either whole or
    // empty.
    if (!high || !low) return {};
    out.push_back(static_cast<std::uint8_t>(*high * 16 + *low));
  }
  return out;
}

}  // namespace

DownloadConfig driver_download_config(const std::filesystem::path& app_data_dir) {
  // The values are positional and must keep the order DownloadConfig expects.
  return DownloadConfig{app_data_dir,
                        build_config::kDriverDownloadUrl,
                        key_bytes(build_config::kDriverManifestKey),
                        build_config::kToolsDownloadUrl,
                        key_bytes(build_config::kToolsManifestKey),
                        build_config::kMongodbDownloadUrl,
                        build_config::kMongodbToolsSha256};
}

}  // namespace quillmere::app
