/*
 * Finds the directory that holds a driver's library by testing for its file names on disk; nothing
 * is loaded here. check_driver_library() tries a directory given by the user, and without one the
 * managed directory and then, if the requirement allows it, the environment variables. All three
 * go through find_library_in_dir(), and the result records which source matched.
 */
#include "providers/database/driver_library.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "support/error/app_error.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

bool holds_regular_file(const fs::path& path) {
  std::error_code error;
  // The overload with an error code answers false for a path that cannot be examined, where the
  // other one would throw and end the search.
  return fs::is_regular_file(path, error);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

std::optional<std::string> find_in_environment(const DriverRequirement& requirement) {
  for (const std::string& name : requirement.env_vars) {
    const char* value = std::getenv(name.c_str());
    // An unset variable or one that is not valid UTF-8 is skipped, and the next name is tried.
    if (value == nullptr || !is_valid_utf8(value)) continue;
    std::string_view rest = value;
    while (true) {
      const std::size_t colon = rest.find(':');
      const fs::path piece(std::string(rest.substr(0, colon)));
      // Empty and relative pieces are ignored, so the result does not depend on the working
      // directory: of "/opt/a::lib:/opt/b" only "/opt/a" and "/opt/b" are searched.
      if (piece.is_absolute()) {
        if (auto found = find_library_in_dir(piece, requirement.library_files)) return found;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_library_in_dir(const fs::path& dir,
                                               const std::vector<std::string>& library_files) {
  // Every file name is tried in the directory itself before its lib subdirectory. The answer is
  // the directory that matched, not the file.
  for (const fs::path& candidate : {dir, dir / "lib"}) {
    for (const std::string& file : library_files) {
      if (holds_regular_file(candidate / file)) return candidate.string();
    }
  }
  return std::nullopt;
}

std::string managed_driver_dir(const DriverRequirement& requirement, const fs::path& driver_root) {
  // A namespace "x" at version 3 gives tools/x-3 under the driver root.
  return (driver_root / "tools" / (requirement.driver_namespace + "-" + std::to_string(requirement.version)))
      .string();
}

std::optional<DriverLocation> check_driver_library(const fs::path& driver_root,
                                                   const DriverRequirement& requirement,
                                                   const std::optional<std::string>& user_dir) {
  // A user directory is final: if it is relative or lacks the library this throws, rather than
  // quietly using a driver from another place.
  if (user_dir) {
    if (fs::path(*user_dir).is_absolute()) {
      if (auto found = find_library_in_dir(*user_dir, requirement.library_files)) {
        return DriverLocation{*found, DriverSource::User};
      }
    }
    throw AppError(AppErrorKind::DRIVER_001,
                   "No " + requirement.driver_namespace + " driver library (" +
                       join(requirement.library_files, ", ") + ") was found in " + *user_dir +
                       " (or its `lib` subdirectory). Point this connection at the directory "
                       "holding that library.")
        .with_detail("driver_namespace", requirement.driver_namespace)
        .with_detail("user_driver_dir", *user_dir);
  }
  if (auto found =
          find_library_in_dir(managed_driver_dir(requirement, driver_root), requirement.library_files)) {
    return DriverLocation{*found, DriverSource::Managed};
  }
  if (requirement.search_environment) {
    if (auto found = find_in_environment(requirement)) {
      return DriverLocation{*found, DriverSource::Environment};
    }
  }
  // Reached only without a user directory, so a driver that is simply not installed is an empty
  // answer, not an error.
  return std::nullopt;
}

}  // namespace quillmere
