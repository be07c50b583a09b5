#include "support/error/assistant_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError ai_authentication_error(std::string_view body) {
  return AppError(AppErrorKind::AI_002, fmt::format("Authentication failed: {}", body));
}

AppError reply_too_large_error(AppErrorKind kind) {
  return AppError(kind, "The service's reply is larger than 16 MiB");
}

}  // namespace quillmere
