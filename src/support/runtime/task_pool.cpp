#include "support/runtime/task_pool.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "support/runtime/signal_stack.h"

namespace quillmere {

void TaskPool::start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

TaskPool::TaskPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                   ThreadStarter start_thread)
    : max_threads_(max_threads), idle_timeout_(idle_timeout), start_thread_(std::move(start_thread)) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  retired_.wait(lock, [this] { return threads_ == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    start_thread_([this] { worker_loop(); });
  } catch (const std::system_error& e) {
    --threads_;
    wake_.notify_one();
    if (!refusal_logged_) {
      refusal_logged_ = true;
      spdlog::warn("task pool: the system refused another thread ({}); tasks wait for the {} running",
                   e.what(), threads_);
    }
  }
}

void TaskPool::worker_loop() {
  use_alternate_signal_stack();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("task failed: {}", e.what());
    } catch (...) {
      spdlog::error("task failed with an unknown exception");
    }
    task = nullptr;
    lock.lock();
  }
  --threads_;
  retired_.notify_all();
}

}  // namespace quillmere
