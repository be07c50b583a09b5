#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

class ConnectionPool;
class Storage;

// Records one executed statement that took `elapsed` and has just ended: in the query history
// when `save_to_history` is set ("history-updated" follows a successful insert; an insert failure
// is logged and dropped), and always, after that, in the execution log ("execution-log") with the
// tab that ran it and the row count. A given error message marks both as failed. The statement
// and error texts pass through secret redaction before they are stored or sent. The history row
// is stored before this returns; the events are sent after the command's answer where its thread
// has a scope for that (after_reply). Never fails; without an emitter in the pool nothing is sent.
void record_execution(Storage& storage, const ConnectionPool& pool, const std::string& connection_id,
                      const std::string& sql, std::chrono::milliseconds elapsed,
                      std::optional<std::uint64_t> row_count, const std::optional<std::string>& error_message,
                      bool save_to_history, std::optional<std::string> tab_id);

}  // namespace quillmere
