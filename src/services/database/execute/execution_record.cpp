/*
 * Passes a statement's outcome to the free history function together with the service's own
 * storage and pool.
 */
#include "services/database/database_service.h"
#include "services/history/record_execution.h"

namespace quillmere {

// The cast truncates toward zero: 1.9 ms becomes 1, and anything under a millisecond becomes 0.
std::chrono::milliseconds whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
}

void DatabaseService::record_execution(const std::string& connection_id, const std::string& sql,
                                       std::chrono::milliseconds elapsed, std::optional<std::uint64_t> rows,
                                       const std::optional<std::string>& error, bool save_to_history,
                                       const std::optional<std::string>& tab_id) {
  // The qualified name is needed: unqualified lookup would stop at this member.
  quillmere::record_execution(*storage_, *pool_, connection_id, sql, elapsed, rows, error, save_to_history,
                              tab_id);
}

}  // namespace quillmere
