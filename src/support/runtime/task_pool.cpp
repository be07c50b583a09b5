#include "support/runtime/task_pool.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>

#include "support/runtime/detached_threads.h"
#include "support/runtime/signal_stack.h"

namespace quillmere {

void TaskPool::start_detached_thread(std::function<void()> body) {
  quillmere::start_detached_thread(std::move(body));
}

std::size_t default_core_threads() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }

TaskPool::TaskPool(TaskPoolLimits limits, ThreadStarter start_thread)
    : limits_(limits), start_thread_(std::move(start_thread)) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  grow_.notify_all();
  retired_.wait(lock, [this] { return threads_ == 0 && !grower_running_; });
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

bool TaskPool::start_locked(std::function<void()> body) {
  try {
    start_thread_(std::move(body));
    return true;
  } catch (const std::system_error& e) {
    if (!refusal_logged_) {
      refusal_logged_ = true;
      spdlog::warn("task pool: the system refused another thread ({}); tasks wait for the {} running",
                   e.what(), threads_);
    }
    return false;
  }
}

bool TaskPool::start_worker_locked() {
  ++threads_;
  if (start_locked([this] { worker_loop(); })) return true;
  --threads_;
  return false;
}

// The wake-up is sent once the lock is free: a worker woken under it would only block again on
// the lock, one more sleep and wake per task.
void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::chrono::steady_clock::now(), std::move(task)});
    if (idle_ < queue_.size()) {
      if (threads_ < std::min(limits_.core_threads, limits_.max_threads)) {
        start_worker_locked();
      } else {
        if (!grower_running_ && threads_ < limits_.max_threads) {
          grower_running_ = start_locked([this] { grower_loop(); });
        }
        grow_.notify_one();
      }
    }
  }
  wake_.notify_one();
}

bool TaskPool::spawn_at_once(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // A thread is started for it only below the core count, as spawn would: the pool grows
    // beyond that only for tasks that have waited.
    if (idle_ <= queue_.size() &&
        (threads_ >= std::min(limits_.core_threads, limits_.max_threads) || !start_worker_locked())) {
      return false;
    }
    queue_.push_back({std::chrono::steady_clock::now(), std::move(task)});
  }
  wake_.notify_one();
  return true;
}

void TaskPool::run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    spdlog::error("task failed: {}", e.what());
  } catch (...) {
    spdlog::error("task failed with an unknown exception");
  }
}

// Adds a thread for each task that has waited `grow_after` with no idle thread to take it; sleeps
// while nothing waits, and ends with the pool.
void TaskPool::grower_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty() || threads_ >= limits_.max_threads) {
      grow_.wait(lock, [this] { return stopping_ || (!queue_.empty() && threads_ < limits_.max_threads); });
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto waited_since = now - limits_.grow_after;
    std::size_t waiting = 0;
    for (const auto& queued : queue_) {
      if (queued.since > waited_since) break;
      ++waiting;
    }
    const std::size_t wanted =
        waiting > idle_ ? std::min(waiting - idle_, limits_.max_threads - threads_) : 0;
    for (std::size_t i = 0; i < wanted; ++i) {
      if (!start_worker_locked()) break;
    }
    grow_.wait_for(lock, limits_.grow_after);
  }
  grower_running_ = false;
  retired_.notify_all();
}

void TaskPool::worker_loop() {
  use_alternate_signal_stack();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, limits_.idle_timeout, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(queue_.front().task);
    queue_.pop_front();
    lock.unlock();
    run_task(task);
    task = nullptr;
    lock.lock();
  }
  --threads_;
  retired_.notify_all();
}

}  // namespace quillmere
