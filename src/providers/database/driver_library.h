#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/driver_requirement.h"

namespace quillmere {

enum class DriverSource : std::uint8_t {
  Managed = 0,      // the managed drivers directory
  User = 1,         // the directory the user pointed the connection at
  Environment = 2,  // a directory named by an environment variable
};

// Where a native client library was found.
struct DriverLocation {
  std::string dir;
  DriverSource source = DriverSource::Managed;

  bool operator==(const DriverLocation&) const = default;
};

// `dir` when one of the file names (tried in order) is a regular file there, or a symbolic link
// to one; else its "lib" subdirectory on the same test; else none.
std::optional<std::string> find_library_in_dir(const std::filesystem::path& dir,
                                               const std::vector<std::string>& library_files);

// <driver root>/tools/<namespace>-<version>, e.g. .../tools/oracle-instantclient-23.
std::string managed_driver_dir(const DriverRequirement& requirement,
                               const std::filesystem::path& driver_root);

// Finds the library. With a user directory only that one is tried, and not finding it there
// throws DRIVER_001 (context "driver_namespace", "user_driver_dir"). Otherwise the managed
// directory, then, when the requirement allows it, the directories listed in its environment
// variables; none when nothing holds it. Only absolute directories are tried, from the user and
// from the environment alike: an empty or relative one would load a library from wherever the
// working directory happens to be.
// Reads the file system and the process environment only; safe from any thread as long as
// nothing changes the environment meanwhile.
std::optional<DriverLocation> check_driver_library(const std::filesystem::path& driver_root,
                                                   const DriverRequirement& requirement,
                                                   const std::optional<std::string>& user_dir);

}  // namespace quillmere
