#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmere {

// The progress of one download, as every caller reports it. Phases and their fixed percentages:
// downloading 0 to 70, extracting 75, installing 90, done 100.
struct DownloadProgress {
  std::string phase;  // "downloading", "extracting", "installing" or "done"
  float percent = 0;  // not clamped; non-finite when a server declared a length of zero
  std::optional<std::uint64_t> bytes_downloaded;
  std::optional<std::uint64_t> bytes_total;
  std::string message;
};

using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

// "1023 B", "1.0 KB", "1.5 MB" (megabytes beyond that too); "received / total" with a total.
std::string format_download_progress(std::uint64_t received, std::optional<std::uint64_t> total);

}  // namespace quillmere
