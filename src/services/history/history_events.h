#pragma once

namespace quillmere {

class ConnectionPool;

// Tells the front end that the query history changed ("history-updated", no payload), through the
// emitter setup gave the pool; before that nothing is sent. Whether a window took it is not asked.
void emit_history_updated(const ConnectionPool& pool);

}  // namespace quillmere
