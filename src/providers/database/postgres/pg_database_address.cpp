#include "providers/database/postgres/pg_database_address.h"

#include "providers/database/runtime/url_builder.h"
#include "support/error/app_error.h"

namespace quillmere {

SecretText pg_connection_string_in(std::string_view connection_string, const std::string& database) {
  const std::size_t slash = connection_string.rfind('/');
  if (slash == std::string_view::npos) {
    throw AppError(AppErrorKind::CONN_001, "Cannot parse connection string for database switch");
  }
  const std::size_t query = connection_string.find('?', slash + 1);
  const std::string_view suffix = query == std::string_view::npos ? "" : connection_string.substr(query);
  const std::string name = percent_encode_component(database);
  // Reserved first, so the text never grows into a new buffer that leaves an unwiped copy behind.
  std::string built;
  built.reserve(slash + 1 + name.size() + suffix.size());
  built.append(connection_string.substr(0, slash + 1)).append(name).append(suffix);
  SecretText address(built);
  wipe_text(built);
  return address;
}

}  // namespace quillmere
