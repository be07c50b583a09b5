/*
 * Cancels in three steps: under the registry's mutex the query is found to be running, waiting or
 * unknown; with the mutex released, a running one is broken and its outcome awaited; the published
 * code then becomes the report. Cancels of the same running query share one watcher, which stays
 * in the registry while one of them waits.
 */
#include "providers/database/oracle/oracle_cancel.h"

#include <chrono>

#include "providers/database/oracle/oracle_statement_registry.h"

namespace quillmere {

namespace {

CancelReport report(CancelOutcome outcome, bool partial_execution_possible) {
  return CancelReport{outcome, partial_execution_possible, false};
}

// What the statement's published outcome tells the caller; a timed-out or closed wait, like any
// code not listed, cannot confirm anything.
CancelReport report_for(std::uint8_t code) {
  switch (static_cast<OracleCancelOutcomeCode>(code)) {
    case OracleCancelOutcomeCode::NotStarted:
      return report(CancelOutcome::Confirmed, false);
    case OracleCancelOutcomeCode::Cancelled:
    case OracleCancelOutcomeCode::Failed:
    case OracleCancelOutcomeCode::Stopped:
      return report(CancelOutcome::Confirmed, true);
    case OracleCancelOutcomeCode::Completed:
      return report(CancelOutcome::TooLate, true);
    // An execution that ended with an error does not show whether the cancel took effect, so it
    // shares the unconfirmed answer below.
    case OracleCancelOutcomeCode::ExecutedWithError:
      break;
  }
  return report(CancelOutcome::Unconfirmed, true);
}

}  // namespace

CancelReport OracleQueryCanceller::cancel(const QueryId& query_id) {
  OracleStatementRegistry& registry = *registry_;
  std::shared_ptr<OracleOutcomeWatcher> watcher;
  {
    std::lock_guard lock(registry.mutex);
    if (registry.current_query != query_id) {
      if (registry.registered.count(query_id) == 0) return report(CancelOutcome::NotTracked, false);
      registry.cancelled_before_start.insert(query_id);
      return report(CancelOutcome::Confirmed, false);
    }
    std::shared_ptr<OracleOutcomeWatcher>& shared = registry.outcome_watchers[query_id];
    if (!shared) shared = std::make_shared<OracleOutcomeWatcher>();
    watcher = shared;
    watcher->add_waiter();
  }
  // Taken before the break, so time spent breaking counts against the wait.
  const auto deadline = std::chrono::steady_clock::now() + registry.cancel_wait.load();
  // A failed break, or one whose session is gone, is not reported: the outcome decides.
  registry.break_query_once(query_id);
  const std::uint8_t code = watcher->wait_until(deadline);
  {
    std::lock_guard lock(registry.mutex);
    if (watcher->remove_waiter() == 0) {
      const auto it = registry.outcome_watchers.find(query_id);
      // The last waiter removes the entry, but only if it still holds this watcher; a different
      // one under the same id stays.
      if (it != registry.outcome_watchers.end() && it->second == watcher) registry.outcome_watchers.erase(it);
    }
  }
  return report_for(code);
}

void OracleQueryCanceller::stop_all() { registry_->stop_worker(); }

}  // namespace quillmere
