/*
 * Keeps, per query id, either the running request or a record left after it, so that a cancel can
 * be answered before, during and after the statement. Statements register, MssqlRequest::apply
 * retires them, and find_for_cancel reads both kinds of entry. Retired entries are also queued and
 * pruned by age and number. Pruning locks queue_mutex_ and then map_mutex_, so neither it nor
 * enqueue() may be called with map_mutex_ held. Held statements live in a separate map under
 * held_mutex_, where a cancel abandons the connection's client instead.
 */
#include "providers/database/mssql/mssql_request_registry.h"

#include <boost/asio/post.hpp>

#include "morvath/net/connection.h"
#include "providers/database/mssql/mssql_request.h"

namespace quillmere {

std::shared_ptr<MssqlRequest> MssqlRequestRegistry::register_tracked_request(
    const QueryId& id, boost::asio::any_io_executor executor) {
  // Pruning first keeps an expired early cancel from hitting a new statement with the same id.
  prune_retired_entries();
  std::lock_guard lock(map_mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    auto request = std::make_shared<MssqlRequest>(id, weak_from_this(), std::move(executor), false);
    entries_.emplace(id, request);
    return request;
  }
  // An id that is still running is refused with null; the running request stays registered.
  if (std::holds_alternative<std::shared_ptr<MssqlRequest>>(it->second)) return nullptr;
  const bool pre_cancelled = std::get<Retired>(it->second).kind == RetireKind::PreCancelled;
  auto request = std::make_shared<MssqlRequest>(id, weak_from_this(), std::move(executor), pre_cancelled);
  it->second = request;
  // The replaced record's queue element stays behind; pruning later recognises it by its sequence.
  --retired_count_;
  return request;
}

void MssqlRequestRegistry::retire_request(const MssqlRequest& request, RetireKind kind) {
  const MssqlSteadyTime at = now();
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(map_mutex_);
    auto it = entries_.find(request.id());
    if (it == entries_.end()) return;
    auto* running = std::get_if<std::shared_ptr<MssqlRequest>>(&it->second);
    // Compared by identity, so a request retired twice, or one whose id now belongs to a newer
    // request, changes nothing.
    if (running == nullptr || running->get() != &request) return;
    sequence = ++sequence_;
    it->second = Retired{at, sequence, kind};
    ++retired_count_;
  }
  enqueue(at, request.id(), sequence);
  prune_retired_entries();
}

void MssqlRequestRegistry::enqueue(MssqlSteadyTime at, const QueryId& id, std::uint64_t sequence) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(Queued{at, id, sequence});
}

void MssqlRequestRegistry::prune_retired_entries() {
  std::lock_guard queue_lock(queue_mutex_);
  const MssqlSteadyTime at = now();
  while (!queue_.empty()) {
    std::lock_guard lock(map_mutex_);
    // Stops at the first element that is young enough while the count is within the limit; with a
    // limit of 2 and three retired entries, the oldest goes however fresh it is. If an id retires
    // as sequence 1, runs again and retires as 2, element 1 removes nothing and element 2 removes
    // the entry.
    if (at - queue_.front().at < retired_lifetime && retired_count_ <= retired_limit) break;
    const Queued oldest = std::move(queue_.front());
    queue_.pop_front();
    auto it = entries_.find(oldest.id);
    if (it == entries_.end()) continue;
    const auto* retired = std::get_if<Retired>(&it->second);
    // An element whose entry has since been replaced removes nothing.
    if (retired != nullptr && retired->sequence == oldest.sequence) {
      entries_.erase(it);
      --retired_count_;
    }
  }
}

std::variant<std::shared_ptr<MssqlRequest>, CancelReport> MssqlRequestRegistry::find_for_cancel(
    const QueryId& id) {
  prune_retired_entries();
  const CancelReport not_tracked{CancelOutcome::NotTracked, false, false};
  MssqlSteadyTime at;
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(map_mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end()) {
      if (auto* running = std::get_if<std::shared_ptr<MssqlRequest>>(&it->second)) return *running;
      switch (std::get<Retired>(it->second).kind) {
        case RetireKind::Unconfirmed:
          return CancelReport{CancelOutcome::Unconfirmed, true, false};
        case RetireKind::TooLate:
          return CancelReport{CancelOutcome::TooLate, true, false};
        // A cancel after a normal end leaves no early cancel behind, so the id can run again
        // uncancelled. A repeated early cancel keeps its first time stamp.
        case RetireKind::Ended:
        case RetireKind::PreCancelled:
          return not_tracked;
      }
    }
    // Remembered so that the statement, registering a moment later, starts cancelled.
    at = now();
    sequence = ++sequence_;
    entries_.emplace(id, Retired{at, sequence, RetireKind::PreCancelled});
    ++retired_count_;
  }
  enqueue(at, id, sequence);
  return not_tracked;
}

std::size_t MssqlRequestRegistry::retired_count() const {
  std::lock_guard lock(map_mutex_);
  return retired_count_;
}

std::optional<MssqlRequestRegistry::Entry> MssqlRequestRegistry::entry(const QueryId& id) const {
  std::lock_guard lock(map_mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Stores a bare pointer: end_held must run before the connection is given up or destroyed.
void MssqlRequestRegistry::begin_held(const QueryId& id, MssqlConnection& conn,
                                      boost::asio::any_io_executor executor) {
  std::lock_guard lock(held_mutex_);
  held_[id] = std::make_shared<Held>(Held{&conn, std::move(executor)});
}

// True only if a cancel actually abandoned the connection; an unknown id gives false.
bool MssqlRequestRegistry::end_held(const QueryId& id) {
  std::lock_guard lock(held_mutex_);
  const auto it = held_.find(id);
  if (it == held_.end()) return false;
  const bool ended = it->second->ended;
  // A cancel posted but not yet run finds the entry unlinked and leaves the connection alone.
  it->second->conn = nullptr;
  held_.erase(it);
  return ended;
}

// True means the cancel was posted, not that it took effect: with no request in flight when it
// runs, it does nothing.
bool MssqlRequestRegistry::cancel_held(const QueryId& id) {
  std::shared_ptr<Held> held;
  {
    std::lock_guard lock(held_mutex_);
    const auto it = held_.find(id);
    if (it == held_.end()) return false;
    held = it->second;
  }
  // The connection is used on its pool's thread only, where its statement reads the response.
  boost::asio::post(held->executor, [self = shared_from_this(), held] {
    // Held across abandon(), so end_held cannot return, and the connection cannot be given up,
    // halfway through.
    std::lock_guard lock(self->held_mutex_);
    if (held->conn == nullptr || !held->conn->in_flight || !held->conn->client) return;
    held->ended = true;
    held->conn->client->abandon(true);
  });
  return true;
}

}  // namespace quillmere
