#pragma once

#include <filesystem>

#include "providers/support/manifest/tool_manifest.h"
#include "support/error/app_error.h"

namespace quillmere {

// Unpacks the archive into `destination` (which must exist). Nothing is written outside it: an
// entry with an absolute path or a hard-link target outside, a ".." component, or a path that
// runs through a symbolic link fails the extraction; owners are not restored. Failures are
// AppErrors of `error_kind`.
void extract_bundle_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            ArchiveFormat format, AppErrorKind error_kind);
void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 AppErrorKind error_kind);
void extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    AppErrorKind error_kind);

}  // namespace quillmere
