/*
 * Makes directories with random names and ties one kind to an object's lifetime. Creating the
 * directory is itself the test for a free name, so no separate existence check can go stale.
 */
#include "providers/support/artifact/unique_dir.h"

#include <array>
#include <cstdint>
#include <string>
#include <system_error>

#include "support/crypto/random.h"

namespace quillmere {
namespace {

constexpr int kMaxTries = 65536;

// Six draws from 62 characters. Taking the remainder maps 0, 62, 124 and 186 all to "A", which is
// even only below 248.
std::string random_suffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> bytes{};
  fill_random(bytes);
  std::string out;
  // 248 = 4 × 62: bytes at or above it would favour the first letters, so they are redrawn.
  for (std::uint8_t b : bytes) {
    while (b >= 248) {
      std::array<std::uint8_t, 1> again{};
      fill_random(again);
      b = again[0];
    }
    out += kAlphabet[b % kAlphabet.size()];
  }
  return out;
}

}  // namespace

std::filesystem::path create_unique_dir(const std::filesystem::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    std::filesystem::path candidate = parent / (std::string(prefix) + random_suffix());
    // False means the directory already existed, so another name is drawn; other errors, such as a
    // missing parent, throw at once.
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::filesystem::filesystem_error("too many temporary files exist", parent,
                                          std::make_error_code(std::errc::file_exists));
}

WorkDir::WorkDir() : path_(create_unique_dir(std::filesystem::temp_directory_path(), ".tmp")) {
  // Narrows access to the owner, whatever the process umask allowed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

WorkDir::~WorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillmere
