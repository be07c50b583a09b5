#pragma once

#include <string>

#include "support/error/app_error.h"

namespace quillmere {

class ConnectionPool;

// The final form of a failed provider call: an error marked for a liveness probe is checked
// against the server (unreachable: CONN_011 "Connection lost - the database server is
// unreachable"; else the error without its marker); a CONN_011 then marks a connected
// connection lost. Never throws.
AppError probe_on_connection_error(ConnectionPool& pool, const std::string& connection_id, AppError error);

}  // namespace quillmere
