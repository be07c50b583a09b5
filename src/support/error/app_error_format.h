#pragma once

#include <string>

#include "support/error/app_error.h"
#include "support/json/json.h"

namespace quillmere {

// "[CODE] message", then " (context: {"k": "v", ...})" when the map holds entries.
std::string app_error_fmt(const AppError& error);
// {"code", "message", "context" when present, "category" when set}.
Json serialize_app_error(const AppError& error);

}  // namespace quillmere
