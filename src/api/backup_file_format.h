#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/database/database_type.h"

namespace quillmere::api {

// The extension of a path's last component, without the dot and in its own letter case. Trailing
// slashes and "." components are skipped; a name without a dot, one whose only dot leads (".sql")
// and a last component ".." have none; "dump." has the empty one.
std::optional<std::string_view> path_extension(std::string_view path);

// The format a backup file of `type` has by its extension alone (compared byte for byte); only
// MongoDB tells a dump folder from an archive, by `is_directory`.
std::string_view backup_file_format(DatabaseType type, std::string_view extension, bool is_directory);

}  // namespace quillmere::api
