/*
 * Builds the QUERY_001 error that carries a shell-command message.
 */
#include "providers/database/mongodb/command/shell_value.h"

namespace quillmere {

AppError shell_parse_error(std::string message) {
  return app_error_with_message(AppErrorKind::QUERY_001, std::move(message));
}

}  // namespace quillmere
