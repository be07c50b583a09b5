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
// of blocking work neither starves other tasks nor leaves threads behind. When the system refuses
// another thread (a process or memory limit), the task waits in the queue for the threads the pool
// has; the first refusal is logged.
class TaskPool {
 public:
  // Starts a detached thread running `body`; throws std::system_error when none can be made.
  using ThreadStarter = std::function<void(std::function<void()> body)>;
  static void start_detached_thread(std::function<void()> body);

  explicit TaskPool(std::size_t max_threads = 512,
                    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                    ThreadStarter start_thread = start_detached_thread);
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
  const ThreadStarter start_thread_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable retired_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool refusal_logged_ = false;
};

}  // namespace quillmere
