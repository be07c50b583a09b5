/*
 * Builds errors for mismatched statement parameters, undecodable Base64 and failed migrations.
 */
#include "support/error/system_errors.h"

#include <fmt/format.h>

namespace quillmere {

// Both counts are shown so the short side is visible, as in "3 params vs 2 descriptors".
AppError param_alignment_error(std::size_t params, std::size_t descriptors) {
  return AppError(
      AppErrorKind::SYS_009,
      fmt::format("param/descriptor alignment: {} params vs {} descriptors", params, descriptors));
}

AppError base64_decode_error(AppErrorKind kind, std::string_view detail) {
  return AppError(kind, fmt::format("Base64 decode failed: {}", detail));
}

AppError migration_run_error(std::string_view name, std::string_view detail) {
  return AppError(AppErrorKind::SYS_003, fmt::format("Failed to run migration {}: {}", name, detail));
}

}  // namespace quillmere
