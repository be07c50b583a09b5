/*
 * Writes a parameter's bind marker; numbered markers count from one, so index 0 gives $1 or @P1.
 */
#include "support/sql/sql_placeholder.h"

namespace quillmere {

std::string sql_placeholder(SqlStyle style, std::size_t index) {
  switch (style) {
    case SqlStyle::Postgres:
      return "$" + std::to_string(index + 1);
    case SqlStyle::SqlServer:
      return "@P" + std::to_string(index + 1);
    default:
      return "?";
  }
}

}  // namespace quillmere
