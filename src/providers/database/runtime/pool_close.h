#pragma once

#include <string>

#include "providers/database/runtime/connection_pool.h"

namespace quillmere {

// Closes the connection for a caller that holds its operation lock: cancels what runs on it (the
// pool's query stopper), drops its tunnel guard, lease and live entry, tells the
// connection-dropped callback, then disconnects the removed provider once its current holder lets
// go. Waits for that at most the connection's cancel answer bound; past it the disconnect is left
// to a thread of its own and the close answers. The stored entry stays, so the next use rebuilds.
// Throws the provider's disconnect error; the entries stay removed and the record unchanged then.
void pool_close_step(ConnectionPool& pool, const std::string& connection_id);

// pool_close_step under the connection's operation lock.
void pool_close(ConnectionPool& pool, const std::string& connection_id);

// False without a live entry (no state is made); true while a call holds the provider (it is
// never waited for); else the provider's own answer.
bool pool_is_connected(ConnectionPool& pool, const std::string& connection_id);

// The exit pass: cancels what runs on every connection, then removes every live provider and tunnel
// guard, tells the connection-dropped callback about each connection, and disconnects all
// providers concurrently, each within its bound, waiting for the last. Disconnect failures are
// discarded.
void pool_close_all(ConnectionPool& pool);

}  // namespace quillmere
