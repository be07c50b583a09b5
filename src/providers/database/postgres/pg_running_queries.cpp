/*
 * Lets one thread cancel or abort a statement that another thread runs. A run is entered under its
 * query id, first perhaps as waiting for a connection, then with that connection's cancel handle,
 * socket and flag; a guard takes the entry out when the run ends and decides whether the
 * connection may be reused. Calls without an id of their own register each wait through a
 * thread-local chain of tracked calls.
 */
#include <sys/socket.h>

#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/runtime/tracked_call_scope.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

thread_local PgTrackedCall* innermost_call = nullptr;

}  // namespace

void PgRunningQueries::add(const QueryId& id, Entry entry) {
  std::lock_guard lock(mutex_);
  // Only a waiting entry hands its cancel on; a running entry of the same id is replaced without
  // passing on its state.
  if (auto found = entries_.find(id); found != entries_.end() && found->second.waiting &&
                                      found->second.cancel_asked && found->second.cancel_asked->load()) {
    entry.cancel_sent = true;
    if (entry.cancel_asked) entry.cancel_asked->store(true);
  }
  entries_.insert_or_assign(id, std::move(entry));
}

void PgRunningQueries::forget_waiting(const QueryId& id, const std::atomic<bool>* flag) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  // The flag's address tells this waiting run's entry from a later one under the same id, which
  // must stay.
  if (found != entries_.end() && found->second.waiting && found->second.cancel_asked.get() == flag)
    entries_.erase(found);
}

PgWaitingRun::PgWaitingRun(std::shared_ptr<PgRunningQueries> queries, QueryId id, std::function<void()> wake)
    : queries_(std::move(queries)), id_(std::move(id)) {
  PgRunningQueries::Entry entry;
  entry.cancel_asked = flag_;
  entry.waiting = true;
  entry.wake = std::move(wake);
  queries_->add(id_, std::move(entry));
}

PgWaitingRun::~PgWaitingRun() { queries_->forget_waiting(id_, flag_.get()); }

std::optional<PgRunningQueries::Entry> PgRunningQueries::take(const QueryId& id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  Entry entry = std::move(found->second);
  entries_.erase(found);
  return entry;
}

std::optional<PgRunningQueries::Entry> PgRunningQueries::mark_cancelled(const QueryId& id) {
  std::optional<Entry> marked;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    found->second.cancel_sent = true;
    if (found->second.cancel_asked) found->second.cancel_asked->store(true);
    // A copy is returned, so its shared handles stay valid even if the run ends and its entry is
    // removed meanwhile.
    marked = found->second;
  }
  // Outside the lock: the wake takes the pool's.
  if (marked->wake) marked->wake();
  return marked;
}

void PgRunningQueries::abort(const QueryId& id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  // The socket is shut down but not closed: the descriptor still belongs to libpq.
  if (found != entries_.end() && found->second.socket >= 0) ::shutdown(found->second.socket, SHUT_RDWR);
}

void PgRunningQueries::add_connection(const QueryId& id, PgConnection& conn) {
  Entry entry;
  entry.socket = PQsocket(conn.raw());
  entry.cancel_asked = conn.cancel_flag();
  // Null only when libpq is out of memory: the cancel then answers unconfirmed.
  entry.cancel = std::shared_ptr<PGcancel>(PQgetCancel(conn.raw()), PgCancelDeleter());
  add(id, std::move(entry));
}

PgRunningQueryGuard::~PgRunningQueryGuard() {
  // Taking the entry out first means that no later cancel can find it and set the flag again after
  // it is cleared below.
  const auto entry = queries_->take(id_);
  // The cancel was for this statement only: the next one on the connection runs on.
  conn_.cancel_flag()->store(false);
  // Compared with the count at registration, so a guard made during other unwinding is not misled:
  // 0 then and 1 now means this statement threw.
  const bool failed = std::uncaught_exceptions() > exceptions_;
  if (entry && entry->cancel_sent && !failed) conn_.close_on_return();
  if (entry && entry->cancel_sent && cancel_seen_) *cancel_seen_ = true;
}

PgTrackedCall::PgTrackedCall(std::shared_ptr<PgRunningQueries> queries)
    : queries_(std::move(queries)), previous_(innermost_call) {
  if (const QueryId* id = TrackedCallScope::current()) id_ = *id;
  innermost_call = this;
}

PgTrackedCall::~PgTrackedCall() { innermost_call = previous_; }

void PgTrackedCall::track_wait(PgConnection& conn, std::optional<PgRunningQueryGuard>& registration) {
  PgTrackedCall* call = innermost_call;
  if (call == nullptr || !call->id_) return;
  // Checked before registering, so a cancelled call starts no further wait.
  if (call->cancelled_) throw AppError::from_kind(AppErrorKind::QUERY_002);
  call->queries_->add_connection(*call->id_, conn);
  // The guard writes to the call's own cancelled_, which is how one cancelled wait stops the later
  // ones.
  registration.emplace(call->queries_, *call->id_, conn, &call->cancelled_);
}

bool PgTrackedCall::cancelled() { return innermost_call != nullptr && innermost_call->cancelled_; }

bool PgRunningQueries::contains(const QueryId& id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) != 0;
}

}  // namespace quillmere
