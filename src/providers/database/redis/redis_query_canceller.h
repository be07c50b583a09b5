#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "domain/database/query_canceller.h"

namespace quillmere {

class RedisInterrupt;

// The statement a Redis provider runs (its query id, when it has one), and the interrupt of the
// connection it runs on. The provider has one connection, so at most one statement runs at a time.
struct RedisRunningStatement {
  std::mutex mutex;
  std::optional<QueryId> query_id;
  std::shared_ptr<RedisInterrupt> interrupt;
  // A cancel that came for an id not running yet: the statement may be between its last check of
  // the cancel and its start. The next statement started under a query id stops at once if it has
  // that id; any such start forgets it.
  std::optional<QueryId> cancelled_early;
};

// Stops the registered statement by shutting its connection's socket down: the blocked read ends
// at once (the server drops a blocked command with its client), the provider answers QUERY_002
// and opens a fresh connection for its next command. Needs no provider lock.
class RedisQueryCanceller final : public QueryCanceller {
 public:
  explicit RedisQueryCanceller(std::shared_ptr<RedisRunningStatement> running)
      : running_(std::move(running)) {}
  // Requested (the server is not asked to confirm) for the running id; not_tracked otherwise, the
  // id kept as cancelled_early.
  CancelReport cancel(const QueryId& query_id) override;
  // Fires the interrupt of the statement running now, tracked or not.
  void stop_all() override;

 private:
  std::shared_ptr<RedisRunningStatement> running_;
};

// Registers the statement as running on `interrupt`'s connection for its lifetime, under
// `query_id` when given; fires the interrupt at once when that id was cancelled early.
class RedisRunningGuard {
 public:
  RedisRunningGuard(std::shared_ptr<RedisRunningStatement> running, const std::optional<QueryId>& query_id,
                    std::shared_ptr<RedisInterrupt> interrupt);
  ~RedisRunningGuard();
  RedisRunningGuard(const RedisRunningGuard&) = delete;
  RedisRunningGuard& operator=(const RedisRunningGuard&) = delete;

 private:
  std::shared_ptr<RedisRunningStatement> running_;
};

}  // namespace quillmere
