#pragma once

#include "domain/connections/connection.h"

namespace quillmere {

// The view in which configurations leave the core: every secret removed, its has* flag telling
// whether a non-empty value was there, and the connection string's passwords masked as "***".
void redact_connection_config(ConnectionConfig& config);
// The same on a connection's configuration and on every connection of a list.
void redact_connection(Connection& connection);
void redact_connections(std::vector<Connection>& connections);

}  // namespace quillmere
