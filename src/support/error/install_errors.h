#pragma once

#include <cstdint>
#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// Messages of the tool, driver and bundle installers, under the kind of the installer that
// raises them; each text is written here once.

// "Failed to create temp directory: {detail}".
AppError temp_directory_error(AppErrorKind kind, std::string_view detail);
// "Failed to create extraction directory: {detail}".
AppError extraction_directory_error(AppErrorKind kind, std::string_view detail);
// "Failed to create tools directory: {detail}".
AppError tools_directory_error(AppErrorKind kind, std::string_view detail);
// "Failed to copy {name}: {detail}".
AppError file_copy_error(AppErrorKind kind, std::string_view name, std::string_view detail);
// "Failed to set permissions for {name}: {detail}".
AppError file_permissions_error(AppErrorKind kind, std::string_view name, std::string_view detail);
// "Failed to create archive file: {detail}".
AppError archive_create_error(AppErrorKind kind, std::string_view detail);
// "Failed to write to archive: {detail}".
AppError archive_write_error(AppErrorKind kind, std::string_view detail);
// "Failed to read an extracted archive entry: {detail}".
AppError archive_entry_read_error(AppErrorKind kind, std::string_view detail);
// "Failed to read a bundle entry: {detail}".
AppError bundle_entry_read_error(AppErrorKind kind, std::string_view detail);
// "Download refused: it is larger than the limit of {limit} bytes" (the size the server
// announced, or the bytes received so far, passed the limit).
AppError download_too_large_error(AppErrorKind kind, std::uint64_t limit);
// "Invalid CLI-tools public key".
AppError tools_public_key_error(AppErrorKind kind);

}  // namespace quillmere
