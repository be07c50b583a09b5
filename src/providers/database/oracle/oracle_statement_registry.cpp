/*
 * Tracks the statement and query the worker is running, so that other threads can break it or wait
 * for its outcome. begin_statement fills the slot, the break methods mark it, and end_statement
 * clears it once no counted break is under way. statement_mutex guards the slot and the break
 * count, while mutex guards the query ids and watchers; the two are not held together here. A
 * registration keeps its query id known for as long as the object lives.
 */
#include "providers/database/oracle/oracle_statement_registry.h"

namespace quillmere {

void OracleOutcomeWatcher::publish(OracleCancelOutcomeCode code) {
  std::lock_guard lock(mutex_);
  code_ = static_cast<std::uint8_t>(code);
  changed_.notify_all();
}

// Leaves the code alone, so a waiter that wakes after both publish and close still gets the
// published outcome.
void OracleOutcomeWatcher::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// The condition is tested before sleeping, so an outcome published earlier returns at once.
// Closing without an outcome returns kNoOutcome, which differs from kTimedOut.
std::uint8_t OracleOutcomeWatcher::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [&] { return code_ != kNoOutcome || closed_; })) return kTimedOut;
  return code_;
}

void OracleOutcomeWatcher::add_waiter() {
  std::lock_guard lock(mutex_);
  ++waiters_;
}

// Returns how many waiters remain, so the caller can tell when the last one has left.
std::size_t OracleOutcomeWatcher::remove_waiter() {
  std::lock_guard lock(mutex_);
  if (waiters_ > 0) --waiters_;
  return waiters_;
}

// Returns false when the query was cancelled before it started. The slot is already filled by then
// and stays so until end_statement clears it. A statement without a query id skips the check.
bool OracleStatementRegistry::begin_statement(std::uint64_t statement_id,
                                              std::weak_ptr<OracleSession> control,
                                              const std::optional<QueryId>& query_id) {
  {
    std::lock_guard lock(statement_mutex);
    current_statement = {statement_id, std::move(control), query_id, false};
  }
  if (!query_id) return true;
  std::lock_guard lock(mutex);
  if (cancelled_before_start.contains(*query_id)) return false;
  current_query = *query_id;
  return true;
}

bool OracleStatementRegistry::end_statement() {
  // Waiting releases the mutex, which a breaking thread needs in order to lower the count.
  std::unique_lock lock(statement_mutex);
  // A break still on its way would otherwise land on the next statement.
  breaks_done_.wait(lock, [&] { return breaks_in_flight_ == 0; });
  const bool break_sent = current_statement.break_sent;
  current_statement = {};
  return break_sent;
}

// Publishes before the query is forgotten. The watcher stays in the map until the registration is
// destroyed, so a waiter can still read the code.
void OracleStatementRegistry::report_outcome(const QueryId& query_id, OracleCancelOutcomeCode code) {
  std::lock_guard lock(mutex);
  if (auto found = outcome_watchers.find(query_id); found != outcome_watchers.end())
    found->second->publish(code);
  if (current_query == query_id) current_query.reset();
  registered.erase(query_id);
}

// Marks the slot only when a statement is running, but returns the worker either way. The copied
// pointer lets callers act on the worker after the lock is released.
std::shared_ptr<OracleWorkerControl> OracleStatementRegistry::mark_running_broken() {
  std::lock_guard lock(statement_mutex);
  if (current_statement.statement_id) current_statement.break_sent = true;
  return worker;
}

void OracleStatementRegistry::break_running() {
  if (auto control = mark_running_broken()) control->break_call();
}

void OracleStatementRegistry::stop_worker() {
  if (auto control = mark_running_broken()) control->close();
}

// Sends at most one break per statement. Matching, marking and counting happen under one lock, so
// of two simultaneous callers one gets true and the other finds break_sent set. The driver call
// itself runs outside the lock.
template <typename Matches>
bool OracleStatementRegistry::break_once_if(Matches matches) {
  std::shared_ptr<OracleSession> session;
  {
    std::lock_guard lock(statement_mutex);
    if (!current_statement.statement_id || !matches(current_statement) || current_statement.break_sent)
      return false;
    // The locked pointer keeps the session alive during the break. If the session is already gone,
    // nothing is marked.
    session = current_statement.control.lock();
    if (!session) return false;
    current_statement.break_sent = true;
    // Raised before the lock is dropped; otherwise end_statement could finish while this break is
    // still to be sent.
    ++breaks_in_flight_;
  }
  try {
    session->break_execution();
  } catch (const OracleDriverError&) {
    // Not reported: the caller waits for the statement's outcome either way.
  }
  {
    std::lock_guard lock(statement_mutex);
    --breaks_in_flight_;
  }
  breaks_done_.notify_all();
  return true;
}

bool OracleStatementRegistry::break_query_once(const QueryId& query_id) {
  // A statement that has no query id compares unequal to any id, so it is not broken through this
  // path.
  return break_once_if([&](const OracleCurrentStatement& s) { return s.query_id == query_id; });
}

bool OracleStatementRegistry::break_statement_once(std::uint64_t statement_id) {
  // Matching the id keeps a late caller from breaking the statement that followed the one it
  // meant.
  return break_once_if([&](const OracleCurrentStatement& s) { return s.statement_id == statement_id; });
}

OracleQueryRegistration::OracleQueryRegistration(std::shared_ptr<OracleStatementRegistry> registry,
                                                 QueryId query_id)
    : registry_(std::move(registry)), query_id_(std::move(query_id)) {
  std::lock_guard lock(registry_->mutex);
  registry_->registered.insert(query_id_);
}

// Leaves the source without a registry, so its destructor returns early and the id stays
// registered.
OracleQueryRegistration::OracleQueryRegistration(OracleQueryRegistration&& other) noexcept
    : registry_(std::move(other.registry_)), query_id_(std::move(other.query_id_)) {}

// Drops every trace of the id, including a cancel mark that would make begin_statement refuse a
// later query with the same id. The watcher is taken out under the lock but closed after it, so
// waking its waiters does not hold up the registry.
OracleQueryRegistration::~OracleQueryRegistration() {
  if (!registry_) return;
  std::shared_ptr<OracleOutcomeWatcher> watcher;
  {
    std::lock_guard lock(registry_->mutex);
    registry_->registered.erase(query_id_);
    registry_->cancelled_before_start.erase(query_id_);
    if (auto found = registry_->outcome_watchers.find(query_id_);
        found != registry_->outcome_watchers.end()) {
      watcher = std::move(found->second);
      registry_->outcome_watchers.erase(found);
    }
    if (registry_->current_query == query_id_) registry_->current_query.reset();
  }
  if (watcher) watcher->close();
}

}  // namespace quillmere
