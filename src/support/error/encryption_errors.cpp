/*
 * Builds the master key file errors, turning the system error number into text through
 * os_error_text.
 */
#include "support/error/encryption_errors.h"

#include <fmt/format.h>

#include "support/error/os_error_text.h"

namespace quillmere {

// The number comes in as an argument, so the caller must save it before another system call can
// overwrite it.
AppError master_key_create_error(int os_error) {
  return AppError(AppErrorKind::ENC_003,
                  fmt::format("Failed to create master key file: {}", os_error_text(os_error)));
}

AppError master_key_write_error(int os_error) {
  return AppError(AppErrorKind::ENC_003,
                  fmt::format("Failed to write master key file: {}", os_error_text(os_error)));
}

}  // namespace quillmere
