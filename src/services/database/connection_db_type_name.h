#pragma once

#include <string>

namespace quillmere {

class CancelToken;
class ConnectionPool;

// The display name of the connection's engine ("PostgreSQL", "MariaDB", "clickhouse", ...),
// connecting the provider when needed. A core read: it does not wait behind a statement running
// on the connection where the engine has clones, else at most the reply deadline (CONN_001), and
// a fired `cancelled` ends its wait (QUERY_002). Throws the pool's AppError (CONN_002
// "Connection not found", the connect failure).
std::string connection_db_type_name(ConnectionPool& pool, const std::string& connection_id,
                                    const CancelToken* cancelled = nullptr);

}  // namespace quillmere
