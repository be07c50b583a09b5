/*
 * Builds the assistant's shared errors by pairing a kind with its finished message text.
 */
#include "support/error/assistant_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError ai_authentication_error(std::string_view body) {
  return AppError(AppErrorKind::AI_002, fmt::format("Authentication failed: {}", body));
}

// The caller picks the kind, but the 16 MiB in the text is fixed, so a change of that limit must
// be made here too.
AppError reply_too_large_error(AppErrorKind kind) {
  return AppError(kind, "The service's reply is larger than 16 MiB");
}

AppError tool_statement_time_limit_error(std::int64_t seconds) {
  return AppError(AppErrorKind::QUERY_006,
                  fmt::format("The tool's statement ran past its time limit of {} s and was stopped; "
                              "ask for less, or raise the setting assistant.tool_statement_timeout_seconds",
                              seconds));
}

}  // namespace quillmere
