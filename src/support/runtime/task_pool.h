#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere {

// A growable pool for command handlers and other tasks that may block inside a client library.
// Threads are made on demand up to `max_threads`; a thread idle for `idle_timeout` retires, so a burst
// of blocking work neither starves other tasks nor leaves threads behind.
class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = 512,
                    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Waits for running tasks to finish and joins every thread; queued tasks still run first.
  ~TaskPool();

  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a pool thread. Exceptions escaping a task are logged and swallowed.
  void spawn(std::function<void()> task);

 private:
  void worker_loop();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable retired_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quillmere
