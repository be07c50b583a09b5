#pragma once

#include <memory>
#include <mutex>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "providers/database/mysql/my_pool.h"
#include "providers/database/runtime/locked_map.h"

namespace quillmere {

// What stopping a running statement needs apart from the provider (busy running it): the
// server session ids of the running tracked statements by query id, shared with clones, and the
// pool the KILL QUERY runs on.
struct MyCancelTarget {
  std::shared_ptr<LockedMap<unsigned long>> running = std::make_shared<LockedMap<unsigned long>>();
  std::mutex mutex;
  std::shared_ptr<MyPool> pool;  // guarded by mutex; the provider's current pool

  std::shared_ptr<MyPool> current_pool() {
    std::lock_guard lock(mutex);
    return pool;
  }
};

// Sends "KILL QUERY {thread id}" for the statement registered under `query_id` on another pooled
// connection: requested when the server took it, unconfirmed when it could not be sent,
// not_tracked without an entry. Taking the entry first makes a cancel count once. Never throws.
CancelReport my_cancel_running(MyCancelTarget& target, const QueryId& query_id);
// KILL QUERY of a session directly (an abandoned stream); answers whether it was sent.
bool my_kill_query(MyCancelTarget& target, unsigned long thread_id);

// Removes the id's entry when the tracked operation ends, unless a cancel took it first.
class MyRunningGuard {
 public:
  MyRunningGuard(std::shared_ptr<LockedMap<unsigned long>> running, QueryId id, unsigned long thread_id)
      : running_(std::move(running)), id_(std::move(id)) {
    running_->put(id_, thread_id);
  }
  MyRunningGuard(const MyRunningGuard&) = delete;
  MyRunningGuard& operator=(const MyRunningGuard&) = delete;
  ~MyRunningGuard() { running_->take(id_); }

 private:
  std::shared_ptr<LockedMap<unsigned long>> running_;
  QueryId id_;
};

class MyQueryCanceller : public QueryCanceller {
 public:
  explicit MyQueryCanceller(std::shared_ptr<MyCancelTarget> target) : target_(std::move(target)) {}
  CancelReport cancel(const QueryId& query_id) override { return my_cancel_running(*target_, query_id); }

 private:
  std::shared_ptr<MyCancelTarget> target_;
};

}  // namespace quillmere
