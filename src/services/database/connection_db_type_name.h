#pragma once

#include <string>

namespace quillmere {

class CancelToken;
class ConnectionPool;

// The display name of the connection's engine ("PostgreSQL", "MariaDB", "clickhouse", ...),
// connecting the provider when needed; the provider lock is held only to read it. Throws the
// pool's AppError (CONN_002 "Connection not found", the connect failure); blocks while another
// call holds the provider, unless `cancelled` fires first (QUERY_002).
std::string connection_db_type_name(ConnectionPool& pool, const std::string& connection_id,
                                    const CancelToken* cancelled = nullptr);

}  // namespace quillmere
