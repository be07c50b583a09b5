/*
 * Hands back the caller's own reference once the search for a NUL has passed, so the result of
 * checking a temporary must be used within the same full expression.
 */
#include "providers/database/mongodb/provider/mongo_name_internal.h"
#include "support/error/app_error.h"

namespace quillmere {

const std::string& checked_mongo_name(const std::string& name, std::string_view what) {
  if (name.find('\0') != std::string::npos) {
    throw AppError(AppErrorKind::VALID_001,
                   "The " + std::string(what) + " name holds a NUL character; use a name without one");
  }
  return name;
}

}  // namespace quillmere
