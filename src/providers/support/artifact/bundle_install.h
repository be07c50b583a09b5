#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/error/app_error.h"

namespace quillmere {

// Installs the extracted bundle as `install_dir`: the bundle root (the extraction directory, or
// its one top-level folder) is copied into a ".staging-…" sibling, each of `binaries` must be a
// regular file at its top level and is made 0755, then the old installation (if any) is renamed
// to a ".bak-…" sibling, the staging renamed into place and the backup removed; a failed swap
// puts the old installation back. A bundle holding a symbolic link anywhere is refused. Answers
// the number of binaries. Takes no lock: callers serialise installations into one directory.
// Failures are AppErrors of `error_kind`.
std::size_t install_tool_bundle(const std::filesystem::path& install_dir,
                                const std::filesystem::path& extraction_dir,
                                const std::vector<std::string>& binaries, AppErrorKind error_kind);

// Copies the tree below `source` into `destination`, refusing links and anything that would
// resolve outside `staging_root` (canonical). Used by install_tool_bundle.
void copy_bundle_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const std::filesystem::path& staging_root, AppErrorKind error_kind);

}  // namespace quillmere
