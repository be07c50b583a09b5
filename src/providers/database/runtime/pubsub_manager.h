#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "providers/database/runtime/set_once.h"
#include "providers/database/runtime/sharded_map.h"

namespace quillmere {

class EventEmitter;
class PubSubJob;

// The running Redis subscriptions by id. Each runs its job on a worker of its own for its whole
// life and sends its messages as "redis://pubsub" batches; it ends when it is cancelled here (by
// id, by connection, or all at the exit), or when its server connection fails. Thread-safe; shared
// by the services and by every subscription's worker until its job has returned, so it must be
// made with std::make_shared.
class PubSubManager : public std::enable_shared_from_this<PubSubManager> {
 public:
  // Starts `body` on a worker that may block for as long as the body runs.
  using StartWorker = std::function<void(std::function<void()> body)>;

  static constexpr std::chrono::seconds kConfirmationLimit{15};
  // Subscriptions share the task pool with the command handlers; past half of its threads they
  // would keep every command waiting, unsubscribe included.
  static constexpr std::size_t kMaxRunning = 256;

  explicit PubSubManager(std::size_t max_running = kMaxRunning) : max_running_(max_running) {}

  // Late links filled once by setup before the first command; later fills are ignored. Without
  // an emitter the batches are dropped; without a worker pool each job gets a thread of its own.
  void set_emitter(std::shared_ptr<const EventEmitter> emitter) { emitter_.set(std::move(emitter)); }
  void set_worker_pool(StartWorker start) { start_worker_.set(std::move(start)); }

  // Registers a subscription of `connection_id`, starts `job` and waits until it confirms, at most
  // `limit`; answers the new subscription's id. Throws CONN_001 with the job's failure text (or
  // when it ended without confirming, or when `max_running` jobs run already), CONN_008 when the
  // subscription was cancelled while it started, CONN_005 when `limit` passed first; after a throw
  // the id is no longer registered.
  std::string subscribe(const std::string& connection_id, std::unique_ptr<PubSubJob> job,
                        std::chrono::seconds limit = kConfirmationLimit);

  // Unregisters the id and asks its job to stop; false when the id was not registered.
  bool cancel_registry_entry(const std::string& subscription_id);
  // Cancels every subscription of the connection.
  void registry_remove_by_connection(const std::string& connection_id);
  // Cancels every subscription (the exit pass).
  void cancel_all();

 private:
  struct Entry {
    std::string connection_id;
    std::shared_ptr<std::atomic<bool>> stop;
  };

  void cancel_each(const std::vector<std::string>& ids);

  const std::size_t max_running_;
  std::atomic<std::size_t> running_{0};  // jobs started and not yet returned
  ShardedMap<Entry> subscriptions_;
  SetOnce<std::shared_ptr<const EventEmitter>> emitter_;
  SetOnce<StartWorker> start_worker_;
};

}  // namespace quillmere
