/*
 * Turns byte counts into the short texts shown while a download runs.
 */
#include "providers/support/artifact/download_progress.h"

#include <fmt/format.h>

namespace quillmere {
namespace {

// Units step at 1024 and the choice precedes rounding: 1536 gives "1.5 KB", while 1048575, one
// byte below a megabyte, gives "1024.0 KB".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKb = 1024;
  constexpr std::uint64_t kMb = 1024 * 1024;
  if (bytes < kKb) return fmt::format("{} B", bytes);
  if (bytes < kMb) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / kKb);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMb);
}

}  // namespace

std::string format_download_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total) return size_text(received);
  return fmt::format("{} / {}", size_text(received), size_text(*total));
}

}  // namespace quillmere
