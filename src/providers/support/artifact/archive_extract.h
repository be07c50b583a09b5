#pragma once

#include <cstdint>
#include <filesystem>

#include "providers/support/manifest/tool_manifest.h"
#include "support/error/app_error.h"

namespace quillmere {

// How much an extraction may write: far above any tool bundle, so that only a hostile or broken
// archive (a sparse member declaring gigabytes, a bomb of zeros) reaches it.
struct ExtractLimits {
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
  std::uint64_t max_entry_bytes = std::uint64_t{1} << 30;
};

// Unpacks the archive into `destination` (which must exist). Nothing is written outside it: an
// entry with an absolute path or a hard-link target outside, a ".." component, or a path that
// runs through a symbolic link fails the extraction; owners are not restored. Directories are
// made 0755 and regular files 0644 whatever the archive says (no setuid, setgid or group/other
// write; callers make their named executables 0755). An entry larger than the per-entry limit, or
// an archive whose entries add up to more than the total, fails before its bytes are written past
// the limit; what was written stays in `destination` for the caller's working folder to remove.
// Failures are AppErrors of `error_kind`.
void extract_bundle_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            ArchiveFormat format, AppErrorKind error_kind, const ExtractLimits& limits = {});
void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 AppErrorKind error_kind, const ExtractLimits& limits = {});
void extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    AppErrorKind error_kind, const ExtractLimits& limits = {});

}  // namespace quillmere
