/*
 * Cancels queries that have run past a time limit, once per call or on a runtime timer whose
 * callback shares ownership of the tracker.
 */
#include "providers/database/runtime/query_auto_timeout.h"

#include "support/runtime/runtime.h"

namespace quillmere {

std::size_t query_auto_timeout_pass(QueryTracker& tracker, std::chrono::seconds limit) {
  // With a limit of 300 s at 12:10:00 the cutoff is 12:05:00.
  const UtcDateTime cutoff = tracker.clock().now() - limit;
  auto overdue = tracker_select_started_before(tracker, cutoff);
  if (overdue.empty()) return 0;
  // Queries that ended or were cancelled since the selection drop out here.
  auto collected = tracker_collect_matching_entries(tracker, overdue);
  for (const auto& query : collected) {
    tracker_cancel_query(tracker, query.query_id, query.connection_id, "auto-timeout");
    query.done_token.fire();
  }
  return collected.size();
}

std::shared_ptr<Timer> query_auto_timeout_task(std::shared_ptr<QueryTracker> tracker, Runtime& runtime,
                                               std::chrono::seconds interval, std::chrono::seconds limit) {
  return runtime.every(interval,
                       [tracker = std::move(tracker), limit] { query_auto_timeout_pass(*tracker, limit); });
}

}  // namespace quillmere
