#pragma once

#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// Schema messages raised at more than one site; each text is written here once.

// SCHEMA_004 "Failed to switch to database '{database}': {detail}".
AppError database_switch_error(std::string_view database, std::string_view detail);

}  // namespace quillmere
