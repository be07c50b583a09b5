#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "domain/database/query_canceller.h"
#include "domain/database/query_id.h"
#include "providers/database/runtime/locked_map.h"

namespace quillmere {

// The stop of one running tracked operation: set by a cancel from any thread, read by the reads
// of the operation's thread.
struct MongoStop {
  std::atomic<bool> cancelled{false};
};

// The running tracked operations of a provider record and its clones, by query id.
using MongoRunningOperations = LockedMap<std::shared_ptr<MongoStop>>;

// How long the reads of one provider call may wait. `first_byte` bounds the wait for a reply to
// begin (the core's own commands); none for a user's statement, which runs until it ends or is
// cancelled. `stall` bounds the wait for the rest of a reply that has begun.
struct MongoReadLimits {
  std::shared_ptr<MongoStop> stop;
  std::optional<std::chrono::milliseconds> first_byte;
  std::chrono::milliseconds stall{30000};
  // What the operation's replies together may hold (the connection's result cap), for an
  // operation that keeps its whole result; none for a streamed one. `received` counts them.
  std::optional<std::uint64_t> result_cap;
  mutable std::uint64_t received = 0;
  // The longest string, code or binary value one reply may hold (the connection's value cap).
  std::optional<std::uint64_t> value_cap;
  // The end of the whole call, for one bounded by `first_byte` that keeps its whole result: no read
  // of it waits past it, so a new connection's handshake cannot add another wait. A streamed one
  // waits for its consumer between replies, so each of its replies keeps to `first_byte` alone.
  struct CallDeadline {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds length;
  };
  std::optional<CallDeadline> call_deadline;
};

// The limits of the calling thread's reads while it lives, registered under the query id, or an
// id of the program's own when none is given (so that MongoQueryCanceller can stop it). A scope
// inside another without a query id keeps the outer one's stop, and every scope keeps the outer
// one's call deadline when it ends sooner. Restores the previous limits when it ends.
class MongoOperationScope {
 public:
  MongoOperationScope(std::shared_ptr<MongoRunningOperations> running, const std::optional<QueryId>& query_id,
                      std::optional<std::chrono::milliseconds> first_byte, std::chrono::milliseconds stall,
                      std::optional<std::uint64_t> result_cap = std::nullopt,
                      std::optional<std::uint64_t> value_cap = std::nullopt);
  ~MongoOperationScope();
  MongoOperationScope(const MongoOperationScope&) = delete;
  MongoOperationScope& operator=(const MongoOperationScope&) = delete;

 private:
  std::shared_ptr<MongoRunningOperations> running_;
  std::optional<QueryId> query_id_;
  std::shared_ptr<MongoStop> stop_;
  const MongoReadLimits* previous_;
  MongoReadLimits limits_;
};

// The calling thread's limits: none outside every scope.
const MongoReadLimits* current_mongo_read_limits();

// Stops a tracked operation without the provider: its reads end within a short slice, even while
// the driver waits in them, and the connection they were on is closed by the driver.
class MongoQueryCanceller final : public QueryCanceller {
 public:
  MongoQueryCanceller() : running_(std::make_shared<MongoRunningOperations>()) {}
  // Requested for a running operation (taken, so a cancel counts once), not_tracked otherwise.
  CancelReport cancel(const QueryId& query_id) override;
  // Stops every running operation, tracked or not, as cancel stops one.
  void stop_all() override;
  const std::shared_ptr<MongoRunningOperations>& running() const { return running_; }

 private:
  std::shared_ptr<MongoRunningOperations> running_;
};

}  // namespace quillmere
