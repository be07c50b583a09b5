/*
 * Fetches the connection's record by id and answers its type, turning an absent record into
 * CONN_002 so that callers never handle an empty result.
 */
#include "services/database/connection_database_type.h"

#include "services/connections/connection_service.h"
#include "support/error/app_error.h"

namespace quillmere {

DatabaseType connection_database_type(ConnectionService& connections, const std::string& connection_id) {
  const std::optional<Connection> connection = connections.get(connection_id);
  if (!connection) throw AppError::from_kind(AppErrorKind::CONN_002);
  return connection->type;
}

}  // namespace quillmere
