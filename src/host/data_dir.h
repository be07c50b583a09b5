#pragma once

#include <filesystem>

namespace quillmere::host {

// The per-user application data directory named by the application identifier:
// $XDG_DATA_HOME (or ~/.local/share) on Linux, ~/Library/Application Support on macOS.
// Throws std::runtime_error when no home directory can be found.
std::filesystem::path app_data_dir();

// The path of the running executable as the system reports it. Throws std::system_error.
std::filesystem::path executable_path();

}  // namespace quillmere::host
