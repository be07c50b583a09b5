/*
 * Lets a cancel reach the command in flight through one shared RedisRunningStatement, guarded by
 * its mutex. RedisRunningGuard fills the record while a command runs, and the canceller fires the
 * interrupt it finds there. A cancel that comes before its statement is remembered and fires from
 * the guard's constructor.
 */
#include "providers/database/redis/redis_query_canceller.h"

#include "providers/database/redis/resp/redis_connection.h"

namespace quillmere {

CancelReport RedisQueryCanceller::cancel(const QueryId& query_id) {
  std::shared_ptr<RedisInterrupt> interrupt;
  {
    std::lock_guard lock(running_->mutex);
    if (running_->query_id != query_id || !running_->interrupt) {
      running_->cancelled_early = query_id;
      return {CancelOutcome::NotTracked, false, false};
    }
    // Copied under the lock and fired after it: the shared pointer keeps the interrupt alive even
    // if the guard clears the record in between.
    interrupt = running_->interrupt;
  }
  interrupt->fire();
  return {CancelOutcome::Requested, true, false};
}

void RedisQueryCanceller::stop_all() {
  std::shared_ptr<RedisInterrupt> interrupt;
  {
    std::lock_guard lock(running_->mutex);
    interrupt = running_->interrupt;
  }
  if (interrupt) interrupt->fire();
}

RedisRunningGuard::RedisRunningGuard(std::shared_ptr<RedisRunningStatement> running,
                                     const std::optional<QueryId>& query_id,
                                     std::shared_ptr<RedisInterrupt> interrupt)
    : running_(std::move(running)) {
  std::lock_guard lock(running_->mutex);
  running_->interrupt = interrupt;
  if (!query_id) return;
  running_->query_id = query_id;
  const bool early = running_->cancelled_early == query_id;
  running_->cancelled_early.reset();
  if (early) interrupt->fire();
}

RedisRunningGuard::~RedisRunningGuard() {
  // cancelled_early is kept, so a cancel meant for a later statement outlives this one.
  std::lock_guard lock(running_->mutex);
  running_->query_id.reset();
  running_->interrupt.reset();
}

}  // namespace quillmere
