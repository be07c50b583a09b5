#pragma once

#include <filesystem>

#include "api/command_table.h"

namespace quillmere::api {

// app_get_version, app_get_info, app_get_install_location, files_get_size: all synchronous.
void register_app_commands(CommandTable& table);

// True when an ordinary component of `path` is exactly "AppTranslocation", the randomised read-only
// copy from which macOS runs an application still in its quarantined download location.
bool is_translocated_path(const std::filesystem::path& path);

}  // namespace quillmere::api
