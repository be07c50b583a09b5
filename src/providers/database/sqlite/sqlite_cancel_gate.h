#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_id.h"

struct sqlite3;

namespace quillmere {

// The SQLite provider's QueryCanceller. SQLite stops a running statement from another thread
// through sqlite3_interrupt; the gate adds what interrupt alone lacks:
// - it knows which query id runs now, so a cancel stops only that statement and reports the
//   others as not running (or as finished, for the last one that ran);
// - a progress handler polls the gate's stop flag, so a cancel that lands between the start of a
//   tracked call and its first step (when SQLite would clear a bare interrupt) still stops it;
// - its mutex keeps the connection from being closed while a cancel interrupts it.
// Shared between the provider, the pool and the query tracker; every member is thread-safe.
class SqliteCancelGate final : public QueryCanceller {
 public:
  // How often (in virtual-machine steps) the progress handler polls the stop flag: often enough
  // that a cancel lands within milliseconds, rare enough to cost nothing measurable.
  static constexpr int kProgressSteps = 1000;

  // Binds the gate to an open connection and installs the progress handler. The gate must stay
  // alive while the connection is open (the provider owns both).
  void attach(sqlite3* db);
  // Called before the connection is closed; later cancels find nothing to stop.
  void detach();

  // Marks the tracked statement that runs on the connection from now until the scope ends.
  class Scope {
   public:
    Scope(SqliteCancelGate& gate, const QueryId& query_id);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SqliteCancelGate& gate_;
  };

  // Before each statement of a tracked call: whether it may change data, and whether an interrupt
  // now would roll back the open transaction (SQLite does that for a data-changing statement
  // inside an explicit transaction). Statements of the call that already finished stay done, and
  // a data-changing one may finish (and commit) before the interrupt reaches it, so the report
  // then says that work may have been done.
  // Answers false, and the statement must not start, when a cancel came first: under the gate's
  // lock, so a cancel either sees the statement noted or stops it unstarted.
  bool note_statement(bool changes_data, bool interrupt_rolls_back_transaction);

  // A cancel reached the tracked call that runs now; checked between the statements of a call.
  bool stop_requested() const { return stop_.load(); }
  // After the call's last statement: from now on a cancel answers too_late. Answers whether one
  // answered requested before, in which case the call must end as cancelled.
  bool finish_call();

  CancelReport cancel(const QueryId& query_id) override;
  // Interrupts whatever statement runs on the connection now, tracked or not.
  void stop_all() override;

 private:
  static int on_progress(void* gate);

  std::mutex mutex_;  // guards db_, running_ and last_finished_
  sqlite3* db_ = nullptr;
  std::optional<QueryId> running_;
  std::optional<QueryId> last_finished_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> rolls_back_transaction_{false};
  std::atomic<bool> changes_data_{false};
  std::atomic<int> statements_started_{0};
};

}  // namespace quillmere
