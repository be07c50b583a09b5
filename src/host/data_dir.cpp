/*
 * Works out the per-user data directory and the path of the running executable. It only builds
 * paths: nothing here creates the directory.
 */
#include "host/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "build_config.h"

namespace quillmere::host {
namespace {

std::filesystem::path home_dir() {
  // An empty HOME counts as unset, and the user's password entry is tried next.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
    return entry->pw_dir;
  throw std::runtime_error("no home directory for the current user");
}

}  // namespace

std::filesystem::path app_data_dir() {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support" / build_config::kIdentifier;
#else
  // Only an absolute XDG_DATA_HOME counts, as the base directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    // A relative value such as "data" does not get here and falls through to the home directory.
    return std::filesystem::path(xdg) / build_config::kIdentifier;
  }
  return home_dir() / ".local" / "share" / build_config::kIdentifier;
#endif
}

std::filesystem::path executable_path() {
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) throw std::system_error(errno, std::generic_category());
  // readlink adds no terminator and returns the byte count, so the buffer is cut to it; otherwise
  // the path would carry trailing NULs.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace quillmere::host
