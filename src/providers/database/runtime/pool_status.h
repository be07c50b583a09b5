#pragma once

#include <optional>
#include <string>

#include "providers/database/runtime/connection_pool.h"

namespace quillmere {

// Changes of a connection's runtime record, each reported as a "conn://status" event. Each holds
// the runtime map's lock only while it changes the record, never while emitting.

// Sets the state (the version moves only when it differs) and emits, also when unchanged.
// Creates the record when absent.
void pool_set_state(ConnectionPool& pool, const std::string& connection_id, ConnectionState state,
                    StatusOrigin origin);
// Records the error (state error, version plus one) and emits it with origin system.
void pool_set_error(ConnectionPool& pool, const std::string& connection_id, std::string message);
// Clears the retry data and renews the lease of an existing record, then reports connected.
void pool_mark_connected(ConnectionPool& pool, const std::string& connection_id);
// Moves a connected connection to error with `message` and reports it; any other state, or no
// record, is left alone, so that a lost connection is reported once.
void pool_mark_connection_lost(ConnectionPool& pool, const std::string& connection_id, std::string message);

// Sends one status event stamped now; dropped while the pool has no emitter.
void emit_connection_status(const ConnectionPool& pool, ConnectionStatusEvent event);

// A copy of the record, or none for a connection the pool has never seen.
std::optional<ConnectionRuntimeInfo> pool_runtime_state_get(const ConnectionPool& pool,
                                                            const std::string& connection_id);

}  // namespace quillmere
