/*
 * Builds the messages that the installers share; the caller passes the kind, so the same failure
 * carries the code of whichever installer met it, while its wording stays the same.
 */
#include "support/error/install_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError temp_directory_error(AppErrorKind kind, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to create temp directory: {}", detail));
}

AppError extraction_directory_error(AppErrorKind kind, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to create extraction directory: {}", detail));
}

AppError tools_directory_error(AppErrorKind kind, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to create tools directory: {}", detail));
}

// The name comes before the detail in both this error and the permissions one. Both are string
// views, so swapped arguments would compile and give a misleading message.
AppError file_copy_error(AppErrorKind kind, std::string_view name, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to copy {}: {}", name, detail));
}

AppError file_permissions_error(AppErrorKind kind, std::string_view name, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to set permissions for {}: {}", name, detail));
}

AppError archive_create_error(AppErrorKind kind, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to create archive file: {}", detail));
}

AppError archive_write_error(AppErrorKind kind, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to write to archive: {}", detail));
}

// The limit is printed as a plain byte count with no unit conversion: 1048576 reads "the limit of
// 1048576 bytes".
AppError download_too_large_error(AppErrorKind kind, std::uint64_t limit) {
  return AppError(kind, fmt::format("Download refused: it is larger than the limit of {} bytes", limit));
}

AppError archive_entry_read_error(AppErrorKind kind, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to read an extracted archive entry: {}", detail));
}

AppError bundle_entry_read_error(AppErrorKind kind, std::string_view detail) {
  return AppError(kind, fmt::format("Failed to read a bundle entry: {}", detail));
}

// Takes no detail, so the message does not say why the key was rejected.
AppError tools_public_key_error(AppErrorKind kind) { return AppError(kind, "Invalid CLI-tools public key"); }

}  // namespace quillmere
