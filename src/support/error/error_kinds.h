#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The kind table: each kind's code text, category and default message.
std::string_view error_kind_code(AppErrorKind kind);
ErrorCategory error_kind_category(AppErrorKind kind);
// The kind's default message; empty for the four kinds that are only raised with a message.
std::string_view error_kind_default_message(AppErrorKind kind);
std::string_view error_category_name(ErrorCategory category);

}  // namespace quillmere
