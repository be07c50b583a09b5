#pragma once

#include <optional>
#include <string>

#include "domain/events/statement_result.h"

namespace quillmere {

class ConnectionPool;

// Tells the front end that the query history changed ("history-updated", no payload), through the
// emitter setup gave the pool; before that nothing is sent. Whether a window took it is not asked.
void emit_history_updated(const ConnectionPool& pool);

// Sends one execution-log entry ("execution-log") with the tab that ran it, through the pool's
// emitter; before setup gave the pool one, the entry is dropped.
void emit_execution_log(const ConnectionPool& pool, StatementResult entry, std::optional<std::string> tab_id);

}  // namespace quillmere
