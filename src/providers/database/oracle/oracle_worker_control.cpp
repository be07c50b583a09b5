#include "providers/database/oracle/oracle_worker_control.h"

namespace quillmere {

void OracleWorkerControl::attach(const std::shared_ptr<OracleSession>& session) {
  std::lock_guard lock(mutex_);
  session_ = session;
}

bool OracleWorkerControl::begin_call() {
  std::lock_guard lock(mutex_);
  if (closing_.load()) return false;
  in_call_ = true;
  return true;
}

void OracleWorkerControl::end_call() {
  std::lock_guard lock(mutex_);
  in_call_ = false;
}

void OracleWorkerControl::break_call() {
  std::shared_ptr<OracleSession> session;
  {
    std::lock_guard lock(mutex_);
    if (in_call_) session = session_.lock();
  }
  // Outside the lock: a break on a stalled link may take its time, and the worker must not wait
  // behind it to report its own call.
  if (!session) return;
  try {
    session->break_execution();
  } catch (const OracleDriverError&) {
    // The call ends on its own, or the closing caller stops waiting for it.
  }
}

void OracleWorkerControl::close() {
  {
    // Under the lock, so that a request either sees the worker closing or is broken.
    std::lock_guard lock(mutex_);
    // Only the first close breaks: no call starts after it, and the one it broke may have
    // answered already while the worker has not yet left it, where a second break would only
    // be left pending on the session.
    if (closing_.exchange(true)) return;
  }
  break_call();
}

bool OracleCloseWait::expired() {
  if (!control_ || !control_->closing()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!closing_since_) closing_since_ = now;
  return now - *closing_since_ >= control_->close_bound.load();
}

}  // namespace quillmere
