#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "providers/support/artifact/download_progress.h"
#include "support/error/app_error.h"

namespace quillmere {

// The most a download of the archive may bring when no manifest states its size: far above any
// tool or driver bundle.
inline constexpr std::uint64_t kDefaultDownloadLimitBytes = std::uint64_t{1} << 30;

// The limit for an archive a manifest lists as `size_mb` (0: not stated): the stated size with
// room for its rounding, else the default.
std::uint64_t download_limit_for(double size_mb);

// Streams `url` into `destination` (created or truncated) while hashing it, reporting the
// downloading milestones (0 before the request, then one per received chunk), and refuses the
// file unless its SHA-256 equals `expected_sha256`. Answers the bytes received, or none when
// `cancelled` answered true while the body was still arriving (the partial file stays for the
// caller's working directory to remove). A body longer than `max_bytes`, or announced so by its
// Content-Length, is refused (download_too_large_error) before more than `max_bytes` are written.
// Blocks; 30 s to connect, 300 s in all, and 30 s without a byte ends it. Every failure is
// an AppError of `error_kind`. `label` names the file in the digest-mismatch message.
std::optional<std::uint64_t> download_artifact_to_file(
    const std::string& url, const std::filesystem::path& destination, const std::string& expected_sha256,
    const std::string& label, AppErrorKind error_kind, const DownloadProgressCallback& on_progress,
    const std::function<bool()>& cancelled, std::uint64_t max_bytes = kDefaultDownloadLimitBytes);

// Throws "{label} failed sha256 verification (expected …, got …); refusing to install" unless the
// two texts are equal ignoring ASCII case. `computed` is lower-case hexadecimal.
void verify_sha256(std::string_view computed, std::string_view expected, std::string_view label,
                   AppErrorKind error_kind);

}  // namespace quillmere
