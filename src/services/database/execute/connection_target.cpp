/*
 * Trims a stored connection URL from both ends to leave its server and database for tracing.
 */
#include "services/database/execute/connection_target.h"

#include "providers/database/runtime/connection_pool.h"

namespace quillmere {

std::string target_text_of(std::string_view url, const std::optional<std::string>& database) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('?'));
  // Runs after the options are cut, so an "@" among them is not taken for the end of the user
  // information.
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!database || url.starts_with('/')) return std::string(url);
  // With database sales, "db1:5432/app" becomes "db1:5432/sales".
  return std::string(url.substr(0, url.find('/'))) + "/" + *database;
}

std::optional<std::string> connection_target_text(ConnectionPool& pool, const std::string& connection_id) {
  std::optional<StoredConnectionEntry> entry = pool.stored_entry(connection_id);
  if (!entry) return std::nullopt;
  return target_text_of(entry->connection_string, entry->database_override);
}

}  // namespace quillmere
