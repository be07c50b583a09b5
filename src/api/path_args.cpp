/*
 * Reads path arguments and refuses those holding a NUL byte, with the caller's action opening the
 * message.
 */
#include "api/path_args.h"

#include "support/error/app_error.h"

namespace quillmere::api {

void check_path(const std::string& path, std::string_view action) {
  // The search covers the string's full length, past any embedded NUL.
  if (path.find('\0') != std::string::npos) {
    throw AppError(AppErrorKind::IMPORT_002, std::string(action) + ": the path contains a NUL byte");
  }
}

std::string required_path(const CommandArgs& args, std::string_view key, std::string_view action) {
  std::string path = args.required<std::string>(key);
  check_path(path, action);
  return path;
}

}  // namespace quillmere::api
