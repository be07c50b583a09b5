#pragma once

#include <cstdint>
#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// Assistant messages raised by more than one AI client; each text is written here once.

// AI_002 "Authentication failed: {body}".
AppError ai_authentication_error(std::string_view body);
// "The service's reply is larger than 16 MiB" under the kind of the request that read it.
AppError reply_too_large_error(AppErrorKind kind);

// QUERY_006 "The tool's statement ran past its time limit of {seconds} s ...": the assistant
// stopped it.
AppError tool_statement_time_limit_error(std::int64_t seconds);

// The prefix each AI client's status message starts with when the service refuses a request.
inline constexpr char kRequestFailed[] = "Request failed";

}  // namespace quillmere
