#include "providers/database/sqlite/sqlite_cancel_gate.h"

#include <sqlite3.h>

namespace quillmere {

void SqliteCancelGate::attach(sqlite3* db) {
  std::lock_guard lock(mutex_);
  db_ = db;
  sqlite3_progress_handler(db, kProgressSteps, &SqliteCancelGate::on_progress, this);
}

void SqliteCancelGate::detach() {
  std::lock_guard lock(mutex_);
  if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  db_ = nullptr;
  running_.reset();
}

SqliteCancelGate::Scope::Scope(SqliteCancelGate& gate, const QueryId& query_id) : gate_(gate) {
  std::lock_guard lock(gate_.mutex_);
  gate_.running_ = query_id;
  gate_.stop_ = false;
  gate_.rolls_back_transaction_ = false;
  gate_.changes_data_ = false;
  gate_.statements_started_ = 0;
}

SqliteCancelGate::Scope::~Scope() {
  gate_.finish_call();
  gate_.stop_ = false;
}

bool SqliteCancelGate::finish_call() {
  std::lock_guard lock(mutex_);
  if (running_) last_finished_ = std::move(running_);
  running_.reset();
  return stop_.load();
}

bool SqliteCancelGate::note_statement(bool changes_data, bool interrupt_rolls_back_transaction) {
  std::lock_guard lock(mutex_);
  if (stop_) return false;
  changes_data_ = changes_data;
  rolls_back_transaction_ = interrupt_rolls_back_transaction;
  ++statements_started_;
  return true;
}

CancelReport SqliteCancelGate::cancel(const QueryId& query_id) {
  std::lock_guard lock(mutex_);
  if (db_ != nullptr && running_ == query_id) {
    stop_ = true;
    sqlite3_interrupt(db_);
    // SQLite undoes an interrupted statement as a whole; earlier statements of the same call may
    // have left changes, and so may the running one when it changes data (it may have finished
    // before the interrupt), unless the interrupt takes the whole transaction with it.
    const bool rolls_back = rolls_back_transaction_.load();
    const bool partial = (statements_started_.load() > 1 || changes_data_.load()) && !rolls_back;
    return CancelReport{CancelOutcome::Requested, partial, rolls_back};
  }
  if (last_finished_ == query_id) return CancelReport{CancelOutcome::TooLate, false, false};
  return CancelReport{CancelOutcome::NotTracked, false, false};
}

void SqliteCancelGate::stop_all() {
  std::lock_guard lock(mutex_);
  if (db_ != nullptr) sqlite3_interrupt(db_);
}

int SqliteCancelGate::on_progress(void* gate) {
  return static_cast<SqliteCancelGate*>(gate)->stop_.load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace quillmere
