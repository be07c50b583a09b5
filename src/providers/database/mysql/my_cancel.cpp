/*
 * Stops running MySQL statements from outside the session that runs them. A guard registers each
 * statement by query id and by server thread id; a cancel looks up one entry, a disconnect walks
 * the busy sessions, and both send KILL QUERY over a separate side connection, falling back to
 * cutting the statement's exchange. The statement's run mutex orders a cancel against the
 * statement's end, so finish() must be called before a result is accepted.
 */
#include <algorithm>

#include "providers/database/mysql/my_cancel_target_internal.h"
#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connection_internal.h"

namespace quillmere {

void MyCancelTarget::install(std::shared_ptr<MyPool> next, std::optional<MyConnectOptions> side) {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // pool is torn down with the mutex already released.
  std::shared_ptr<MyPool> previous;
  std::lock_guard lock(mutex);
  // A previous pool is released, not closed: clones may still use it.
  previous.swap(pool);
  pool = std::move(next);
  side_options = std::move(side);
}

MyConnectOptions my_side_options(MyConnectOptions options, std::chrono::milliseconds bound) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(bound);
  // The bound was rounded up to whole seconds, so 1500 ms gives 2 s, and the floor turns a bound
  // of zero into 1 s. The reply deadline keeps the exact value.
  options.io_timeout = std::max(seconds, std::chrono::seconds(1));
  options.reply_deadline = bound;
  // KILL QUERY is the statement of a session that is not read-only, and asks for nothing more.
  options.read_only = false;
  options.database.reset();
  return options;
}

namespace {

std::optional<MyConnection> open_side(MyCancelTarget& target) {
  std::optional<MyConnectOptions> options;
  {
    std::lock_guard lock(target.mutex);
    // Copied under the lock so that the slow connect below runs without holding it.
    options = target.side_options;
  }
  if (!options) return std::nullopt;
  try {
    return std::optional<MyConnection>(std::in_place, *options,
                                       std::chrono::steady_clock::now() + options->reply_deadline);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool send_kill(MyConnection& side, unsigned long thread_id) {
  try {
    side.execute_simple("KILL QUERY " + std::to_string(thread_id));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool my_kill_query(MyCancelTarget& target, unsigned long thread_id) {
  std::optional<MyConnection> side = open_side(target);
  return side && send_kill(*side, thread_id);
}

CancelReport my_cancel_running(MyCancelTarget& target, const QueryId& query_id) {
  const std::optional<MyRunningStatement> statement = target.running->take(query_id);
  if (!statement) return CancelReport{CancelOutcome::NotTracked, false, false};
  std::lock_guard lock(statement->run->mutex);
  if (statement->run->ended) return CancelReport{CancelOutcome::TooLate, false, false};
  if (my_kill_query(target, statement->thread_id)) {
    statement->run->stopped = true;
    return CancelReport{CancelOutcome::Requested, true, false};
  }
  const bool cut = statement->exchange && statement->exchange->cut(MyCutReason::Cancel);
  // Records whether the cut took effect, so that finish() discards the statement's result only if
  // it did.
  statement->run->stopped = cut;
  return CancelReport{cut ? CancelOutcome::Requested : CancelOutcome::Unconfirmed, true, false};
}

void my_kill_busy(MyCancelTarget& target) {
  std::map<unsigned long, std::shared_ptr<MyExchange>> busy;
  {
    std::lock_guard lock(target.busy->mutex);
    // The copy lets statements begin and end while the kills go out, and its shared pointers keep
    // the exchanges alive.
    busy = target.busy->sessions;
  }
  if (busy.empty()) return;
  std::optional<MyConnection> side = open_side(target);
  for (const auto& [thread_id, exchange] : busy) {
    // If the second of three kills fails, the first session was killed, the second is cut, and the
    // third is cut without another attempt.
    if (!side || !send_kill(*side, thread_id)) {
      exchange->cut(MyCutReason::Cancel);
      side.reset();  // a side connection that failed once is not trusted with the others
    }
  }
}

MyRunningGuard::MyRunningGuard(MyCancelTarget& target, const std::optional<QueryId>& id,
                               const MyConnection& conn)
    : running_(target.running), busy_(target.busy), id_(id), thread_id_(conn.thread_id()) {
  if (id_) running_->put(*id_, MyRunningStatement{thread_id_, conn.exchange(), run_});
  std::lock_guard lock(busy_->mutex);
  busy_->sessions[thread_id_] = conn.exchange();
}

bool MyRunningGuard::finish() {
  std::lock_guard lock(run_->mutex);
  run_->ended = true;
  return run_->stopped;
}

MyRunningGuard::~MyRunningGuard() {
  // Also covers a statement left by an exception; after an earlier finish() it changes nothing.
  finish();
  if (id_) running_->take(*id_);
  std::lock_guard lock(busy_->mutex);
  busy_->sessions.erase(thread_id_);
}

}  // namespace quillmere
