/*
 * Leases the connection as a core read and copies its display name into an owned string before the
 * temporary lease ends.
 */
#include "services/database/connection_db_type_name.h"

#include "providers/database/runtime/provider_lease.h"

namespace quillmere {

std::string connection_db_type_name(ConnectionPool& pool, const std::string& connection_id,
                                    const CancelToken* cancelled) {
  return std::string(lease_connection(pool, connection_id, {CallClass::CoreRead, cancelled})->display_name());
}

}  // namespace quillmere
