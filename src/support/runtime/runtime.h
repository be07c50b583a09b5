#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "support/runtime/task_pool.h"

namespace quillmere {

// A scheduled callback; cancelling stops further runs (a run in progress finishes).
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};

// The process runtime: a few I/O threads for timers and socket protocols, and the growable task pool
// on which command handlers and timer bodies run. Timer bodies are handed to the task pool, so a slow
// body never delays another timer.
class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 2);
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  // TaskPool::spawn_at_once: on a thread free now, or false.
  bool spawn_at_once(std::function<void()> task);
  // Runs `tick` at once, then every `interval` after the previous run was started. A tick that is
  // still running when the next is due is not run twice at once: the due tick is skipped.
  std::shared_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> tick);
  std::shared_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  struct Io;
  std::unique_ptr<Io> io_;
  TaskPool pool_;
};

}  // namespace quillmere
