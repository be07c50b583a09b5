#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "domain/database/query_id.h"
#include "providers/database/oracle/driver.h"
#include "providers/database/oracle/oracle_worker_control.h"

namespace quillmere {

// How one registered statement ended, as published to cancel waiters.
enum class OracleCancelOutcomeCode : std::uint8_t {
  NotStarted = 0,         // cancelled before it began; never sent
  Cancelled = 1,          // ended with ORA-01013
  Completed = 2,          // ran to its end (a stream: every row sent)
  ExecutedWithError = 3,  // an Execute ran, but its row count or auto-commit failed
  Failed = 4,             // any other error
  Stopped = 5,            // a stream whose consumer closed the row channel
};

// A single-value cell that wakes every waiter when its code is published or it is closed.
class OracleOutcomeWatcher {
 public:
  static constexpr std::uint8_t kNoOutcome = 255;
  static constexpr std::uint8_t kTimedOut = 254;

  void publish(OracleCancelOutcomeCode code);
  // Closed without a code: waiters get kNoOutcome.
  void close();
  // The published code, kNoOutcome when closed without one, kTimedOut at the deadline.
  std::uint8_t wait_until(std::chrono::steady_clock::time_point deadline);

  // Waiters, counted by the cancellers that share the cell.
  void add_waiter();
  // Answers the waiters left.
  std::size_t remove_waiter();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint8_t code_ = kNoOutcome;
  bool closed_ = false;
  std::size_t waiters_ = 0;
};

// The statement running on the worker thread.
struct OracleCurrentStatement {
  std::optional<std::uint64_t> statement_id;  // absent when none runs
  std::weak_ptr<OracleSession> control;
  std::optional<QueryId> query_id;
  bool break_sent = false;
};

// One per provider, shared by the provider, its worker thread and cancellers, through which a
// running statement is broken from other threads. Two locks, each held only for a few steps and
// never together: `mutex` over the query-id records, `statement_mutex` over the current
// statement. The worker thread uses the *_statement and report operations; requesters register
// query ids; cancellers and the closing caller break.
class OracleStatementRegistry {
 public:
  // How long a cancel waits for an outcome.
  std::atomic<std::chrono::milliseconds> cancel_wait{std::chrono::seconds(10)};
  // Each statement takes the value before the increment.
  std::atomic<std::uint64_t> next_statement_id{0};

  // Guarded by `mutex`.
  std::mutex mutex;
  std::set<QueryId> registered;
  std::set<QueryId> cancelled_before_start;
  std::map<QueryId, std::shared_ptr<OracleOutcomeWatcher>> outcome_watchers;
  std::optional<QueryId> current_query;

  // Guarded by `statement_mutex`.
  std::mutex statement_mutex;
  OracleCurrentStatement current_statement;
  // The connected worker (the latest one spawned on this registry).
  std::shared_ptr<OracleWorkerControl> worker;

  std::uint64_t take_statement_id() { return next_statement_id.fetch_add(1); }

  // Worker thread: records the statement as running; false when its query was cancelled before
  // it began (it must not run).
  bool begin_statement(std::uint64_t statement_id, std::weak_ptr<OracleSession> control,
                       const std::optional<QueryId>& query_id);
  // Worker thread: clears the running statement, once no break of it is still on its way; answers
  // whether a break was sent to it.
  bool end_statement();
  // Worker thread: publishes the outcome to the query's watcher, clears it as current and
  // unregisters it.
  void report_outcome(const QueryId& query_id, OracleCancelOutcomeCode code);

  // Breaks the connected worker's call, whatever was sent before and whatever the call is.
  void break_running();
  // As break_running, and the worker starts no further call (the connection closes).
  void stop_worker();
  // Marks the running statement broken (a break is on its way to it); answers the connected worker.
  std::shared_ptr<OracleWorkerControl> mark_running_broken();
  // Breaks the running statement once: when it is the given query's (or statement's), its
  // session is alive and no break was sent to it yet. Answers whether a break was made. The break
  // is made outside the locks, so a canceller never waits behind the worker, nor it behind a
  // canceller's lock.
  bool break_query_once(const QueryId& query_id);
  bool break_statement_once(std::uint64_t statement_id);

 private:
  template <typename Matches>
  bool break_once_if(Matches matches);
  // Breaks made outside `statement_mutex` that have not returned yet; guarded by it.
  std::size_t breaks_in_flight_ = 0;
  std::condition_variable breaks_done_;
};

// A tracked query's registration, from the start of its operation to its end; released exactly
// once, when destroyed (also when its request is never sent, or dropped by the worker thread):
// the query id leaves `registered` and `cancelled_before_start`, its watcher is closed and
// dropped, and it stops being current.
class OracleQueryRegistration {
 public:
  OracleQueryRegistration(std::shared_ptr<OracleStatementRegistry> registry, QueryId query_id);
  ~OracleQueryRegistration();
  OracleQueryRegistration(OracleQueryRegistration&& other) noexcept;
  OracleQueryRegistration& operator=(OracleQueryRegistration&&) = delete;
  OracleQueryRegistration(const OracleQueryRegistration&) = delete;
  OracleQueryRegistration& operator=(const OracleQueryRegistration&) = delete;

  const QueryId& query_id() const { return query_id_; }

 private:
  std::shared_ptr<OracleStatementRegistry> registry_;
  QueryId query_id_;
};

}  // namespace quillmere
