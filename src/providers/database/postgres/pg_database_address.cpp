#include "providers/database/postgres/pg_database_address.h"

#include "providers/database/runtime/url_builder.h"
#include "support/error/app_error.h"

namespace quillmere {

std::string pg_connection_string_in(const std::string& connection_string, const std::string& database) {
  const std::size_t slash = connection_string.rfind('/');
  if (slash == std::string::npos) {
    throw AppError(AppErrorKind::CONN_001, "Cannot parse connection string for database switch");
  }
  const std::size_t query = connection_string.find('?', slash + 1);
  const std::string suffix = query == std::string::npos ? "" : connection_string.substr(query);
  return connection_string.substr(0, slash + 1) + percent_encode_component(database) + suffix;
}

}  // namespace quillmere
