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

// At least four, else the machine's hardware threads.
std::size_t default_core_threads();

struct TaskPoolLimits {
  std::size_t max_threads = 512;
  std::size_t core_threads = default_core_threads();
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(3);
  std::chrono::milliseconds grow_after = std::chrono::milliseconds(20);
};

// A growable pool for command handlers and other tasks that may block inside a client library.
// Up to `core_threads` threads are made at once as tasks arrive; beyond them a thread is added only
// for a task that has waited `grow_after` in the queue (the running ones are then likely blocked),
// up to `max_threads`. So a burst of short tasks runs on about the core count, while blocking work
// still never starves the others. A thread idle for `idle_timeout` retires. When the system refuses
// another thread (a process or memory limit), the task waits in the queue for the threads the pool
// has; the first refusal is logged.
class TaskPool {
 public:
  // Starts a detached thread running `body`; throws std::system_error when none can be made.
  using ThreadStarter = std::function<void(std::function<void()> body)>;
  static void start_detached_thread(std::function<void()> body);

  explicit TaskPool(TaskPoolLimits limits = {}, ThreadStarter start_thread = start_detached_thread);
  // Waits for running tasks to finish and joins every thread; queued tasks still run first.
  ~TaskPool();

  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a pool thread. Exceptions escaping a task are logged and swallowed.
  void spawn(std::function<void()> task);
  // Runs `task` on a thread that is idle now or started for it now (below `core_threads`), never
  // left waiting in the queue; false, dropping it, when the pool has neither. For a duty that
  // must never wait for a thread, such as reading the next request.
  bool spawn_at_once(std::function<void()> task);
  // Runs `task` on the calling thread as a pool thread runs it: what escapes it is logged.
  static void run_task(const std::function<void()>& task);

  // Threads alive now, the grower excluded (for the tests and the log).
  std::size_t thread_count() const;

 private:
  struct Queued {
    std::chrono::steady_clock::time_point since;
    std::function<void()> task;
  };

  void worker_loop();
  void grower_loop();
  // Starts one thread running `body`; false when the system refused it. Caller holds mutex_.
  bool start_locked(std::function<void()> body);
  // Starts one more worker; false when the system refused it. Caller holds mutex_.
  bool start_worker_locked();

  const TaskPoolLimits limits_;
  const ThreadStarter start_thread_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable grow_;
  std::condition_variable retired_;
  std::deque<Queued> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool grower_running_ = false;
  bool stopping_ = false;
  bool refusal_logged_ = false;
};

}  // namespace quillmere
