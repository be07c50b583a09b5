#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "domain/database/cancel_report.h"
#include "domain/database/query_id.h"
#include "providers/database/mssql/mssql_connection_internal.h"
#include "providers/database/mssql/mssql_request_transition.h"

namespace quillmere {

class MssqlRequest;

// The provider's tracked requests by query id, shared with its clones and its canceller. A
// running request is found here by cancel_query; an ended one leaves a retired entry so that a
// late cancel gets a meaningful answer, and a cancel that comes first leaves a PreCancelled one
// that its statement consumes. Retired entries are bounded by number and age.
//
// Locks: the map's lock and the queue's lock; pruning takes the queue's lock, then the map's;
// nothing else holds the map's lock while taking the queue's.
class MssqlRequestRegistry : public std::enable_shared_from_this<MssqlRequestRegistry> {
 public:
  struct Retired {
    MssqlSteadyTime at;
    std::uint64_t sequence = 0;
    RetireKind kind = RetireKind::Ended;
  };
  using Entry = std::variant<std::shared_ptr<MssqlRequest>, Retired>;

  MssqlRequestRegistry() = default;

  // Members a test may shorten or replace before the registry is used.
  std::size_t retired_limit = 4096;
  std::chrono::milliseconds retired_lifetime{std::chrono::seconds(600)};
  std::chrono::milliseconds ack_deadline{5000};
  std::chrono::milliseconds drain_deadline{30000};
  MssqlNow now = mssql_steady_now();

  // A new running request for `id`; none when the id is already running (the statement then
  // runs untracked). A PreCancelled entry makes the request start cancelled.
  std::shared_ptr<MssqlRequest> register_tracked_request(const QueryId& id,
                                                         boost::asio::any_io_executor executor);
  // Replaces the request's running entry by a retired one of `kind`.
  void retire_request(const MssqlRequest& request, RetireKind kind);
  void prune_retired_entries();

  // What a cancel finds: the running request, or an immediate report (a cancel for an unknown id
  // leaves a PreCancelled entry behind).
  std::variant<std::shared_ptr<MssqlRequest>, CancelReport> find_for_cancel(const QueryId& id);

  std::size_t retired_count() const;
  std::optional<Entry> entry(const QueryId& id) const;

  // A tracked statement on the provider's held transaction connection runs outside the request
  // lifecycle (the connection is the transaction's, not the pool's). A cancel stops it by ending
  // the connection on its pool's thread: an attention, then the close, which also ends the
  // transaction. `conn` must stay alive until end_held.
  void begin_held(const QueryId& id, MssqlConnection& conn, boost::asio::any_io_executor executor);
  // Forgets the statement; answers whether a cancel ended its connection.
  bool end_held(const QueryId& id);
  // Ends the held statement's connection when `id` runs as one; false when it does not.
  bool cancel_held(const QueryId& id);

 private:
  // Appends to the retirement queue; called without the map's lock.
  void enqueue(MssqlSteadyTime at, const QueryId& id, std::uint64_t sequence);

  mutable std::mutex map_mutex_;
  std::unordered_map<QueryId, Entry> entries_;  // guarded by map_mutex_
  std::size_t retired_count_ = 0;               // guarded by map_mutex_
  std::uint64_t sequence_ = 0;                  // guarded by map_mutex_
  std::mutex queue_mutex_;
  struct Queued {
    MssqlSteadyTime at;
    QueryId id;
    std::uint64_t sequence;
  };
  std::deque<Queued> queue_;  // guarded by queue_mutex_
  struct Held {
    MssqlConnection* conn;
    boost::asio::any_io_executor executor;
    bool ended = false;
  };
  std::mutex held_mutex_;
  std::unordered_map<QueryId, std::shared_ptr<Held>> held_;  // guarded by held_mutex_
};

}  // namespace quillmere
