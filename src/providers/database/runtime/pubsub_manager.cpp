/*
 * Starts each subscription's job on a worker and holds the subscriber until the job confirms,
 * fails, ends or runs out of time. The registry entry and the worker share a stop flag: cancelling
 * takes the entry out and sets the flag, and the job ends by itself later. A Confirmation carries
 * the outcome of the start from the worker to the waiting caller. The running count follows jobs,
 * not entries, so a cancelled job still takes up a place until it has returned.
 */
#include "providers/database/runtime/pubsub_manager.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "domain/database/pubsub_job.h"
#include "domain/events/event_emitter.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {

namespace {

// Stands in for the application's emitter before setup has linked it.
class DroppingEmitter final : public EventEmitter {
 public:
  bool emit(AppEvent, const Json&) const override { return false; }
  bool emit_json(std::string_view, const Json&) const override { return false; }
};

// The one-shot outcome of a job's start. The job may confirm after the waiter has given up; the
// value is then kept and dropped with the last holder.
class Confirmation {
 public:
  enum class State { Waiting, Confirmed, Failed, Ended };

  void confirm(const std::optional<std::string>& failure) {
    std::lock_guard lock(mutex_);
    // The first outcome stands: a job that confirms and returns later stays Confirmed, as
    // job_returned then changes nothing.
    if (state_ != State::Waiting) return;
    state_ = failure ? State::Failed : State::Confirmed;
    if (failure) failure_ = *failure;
    changed_.notify_all();
  }

  // The job returned; a start it never confirmed is an end.
  void job_returned() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Waiting) return;
    state_ = State::Ended;
    changed_.notify_all();
  }

  // The state once it left Waiting, or Waiting at the deadline.
  State wait_until(std::chrono::steady_clock::time_point deadline, std::string& failure) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so an outcome set before the caller got here
    // is not missed.
    changed_.wait_until(lock, deadline, [this] { return state_ != State::Waiting; });
    failure = failure_;
    return state_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Waiting;
  std::string failure_;
};

}  // namespace

std::string PubSubManager::subscribe(const std::string& connection_id, std::unique_ptr<PubSubJob> job,
                                     std::chrono::seconds limit) {
  const std::string id = random_uuid_v4();
  // The place is taken before it is checked, so two callers cannot both get the last one.
  // fetch_add answers the count before the addition: with a limit of 256, the 256th job sees 255
  // and goes on, the next sees 256 and gives its place back.
  if (running_.fetch_add(1) >= max_running_) {
    --running_;
    throw AppError(AppErrorKind::CONN_001, "Too many Redis subscriptions are running (" +
                                               std::to_string(max_running_) +
                                               "); end one before starting another");
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Registered before the job starts, so that a cancel during the start finds the entry.
  subscriptions_.put(id, Entry{connection_id, stop});
  auto confirmation = std::make_shared<Confirmation>();
  std::shared_ptr<const EventEmitter> emitter = emitter_.get().value_or(nullptr);
  if (!emitter) emitter = std::make_shared<const DroppingEmitter>();

  // The body holds the manager itself, so the registry and the count outlive the job. The job
  // moves into a shared_ptr because std::function needs a copyable callable, which a captured
  // unique_ptr would prevent.
  auto body = [self = shared_from_this(), id, stop, confirmation, emitter = std::move(emitter),
               job = std::shared_ptr<PubSubJob>(std::move(job))] {
    try {
      job->run(id, *stop, *emitter,
               [confirmation](const std::optional<std::string>& failure) { confirmation->confirm(failure); });
    } catch (const std::exception& e) {
      spdlog::error("pubsub {}: the subscription failed: {}", id, e.what());
    }
    // Reached after a caught exception too, so the waiting caller gets Ended at once instead of
    // sitting out the limit.
    confirmation->job_returned();
    // A job that ended on its own (its connection failed) leaves no entry behind.
    self->subscriptions_.take(id);
    --self->running_;
  };
  // Taken before the start, so time spent waiting for a free worker counts against the limit.
  const auto started = std::chrono::steady_clock::now();
  try {
    if (auto start = start_worker_.get()) {
      (*start)(std::move(body));
    } else {
      start_detached_thread(std::move(body));
    }
  } catch (const std::system_error& e) {
    // The body never ran, so its own clean-up will not happen: the entry and the place in the
    // count are given back here.
    cancel_registry_entry(id);
    --running_;
    throw AppError(AppErrorKind::CONN_001, std::string("Failed to start the subscription: ") + e.what());
  }

  std::string failure;
  switch (confirmation->wait_until(started + limit, failure)) {
    case Confirmation::State::Confirmed:
      // A cancel or an early end may have removed the entry between the confirmation and this
      // check.
      if (subscriptions_.contains(id)) return id;
      // The stop flag is set already: the job ends on its own, with its closing item.
      throw AppError(AppErrorKind::CONN_008, "Subscription was cancelled before it was confirmed");
    case Confirmation::State::Failed:
      cancel_registry_entry(id);
      throw AppError(AppErrorKind::CONN_001, failure);
    case Confirmation::State::Ended:
      cancel_registry_entry(id);
      throw AppError(AppErrorKind::CONN_001, "Subscription ended before it was confirmed");
    case Confirmation::State::Waiting:
      break;
  }
  // The count is left alone here: the late job still runs and lowers it when it returns.
  cancel_registry_entry(id);
  throw AppError(AppErrorKind::CONN_005,
                 "Subscription was not confirmed within " + std::to_string(limit.count()) + "s");
}

bool PubSubManager::cancel_registry_entry(const std::string& subscription_id) {
  // Taking the entry out makes a second cancel of the same id answer false.
  std::optional<Entry> entry = subscriptions_.take(subscription_id);
  if (!entry) return false;
  entry->stop->store(true);
  return true;
}

void PubSubManager::cancel_each(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) cancel_registry_entry(id);
}

void PubSubManager::registry_remove_by_connection(const std::string& connection_id) {
  // The ids are gathered first and cancelled afterwards; one that ends in between is simply no
  // longer found.
  const auto ids =
      subscriptions_.keys_where([&](const Entry& entry) { return entry.connection_id == connection_id; });
  if (!ids.empty()) spdlog::debug("pubsub: ending {} subscription(s) of {}", ids.size(), connection_id);
  cancel_each(ids);
}

void PubSubManager::cancel_all() {
  cancel_each(subscriptions_.keys_where([](const Entry&) { return true; }));
}

}  // namespace quillmere
