#pragma once

#include <string>

#include "domain/database/database_type.h"

namespace quillmere {

class ConnectionService;

// The stored connection's kind, read without connecting. CONN_002 "Connection not found" when no
// connection has the id; a storage failure as it is.
DatabaseType connection_database_type(ConnectionService& connections, const std::string& connection_id);

}  // namespace quillmere
