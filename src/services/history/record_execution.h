#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

class ConnectionPool;
class Storage;

// Records one executed statement: in the query history when `save_to_history` is set (then
// "history-updated" follows a successful insert; an insert failure is dropped), and always, after
// that, in the execution log ("execution-log") with the tab that ran it. A given error message
// marks both as failed. Never fails; without an emitter in the pool nothing is sent.
void record_execution(Storage& storage, const ConnectionPool& pool, const std::string& connection_id,
                      const std::string& sql, std::chrono::nanoseconds duration,
                      std::optional<std::uint64_t> rows_affected,
                      const std::optional<std::string>& error_message, bool save_to_history,
                      std::optional<std::string> tab_id);

}  // namespace quillmere
