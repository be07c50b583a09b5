/*
 * Counts the threads nobody joins, so that the process can wait for them before its static
 * destructors run. A thread enters the count through start_detached_thread or by counting itself,
 * and leaves it when its work or the thread itself ends. One mutex guards the number, and the drop
 * to zero wakes the waiters.
 */
#include "support/runtime/detached_threads.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quillmere {
namespace {

struct LiveThreads {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

// Never destroyed: a thread still running at the process's end may yet count itself out.
LiveThreads& live_threads() {
  static auto* live = new LiveThreads;
  return *live;
}

void count_out() {
  auto& live = live_threads();
  std::lock_guard lock(live.mutex);
  if (--live.running == 0) live.ended.notify_all();
}

void count_in() {
  auto& live = live_threads();
  std::lock_guard lock(live.mutex);
  ++live.running;
}

// Counts its thread out, as often as it was counted in, when the thread ends.
struct CountedUntilThreadEnd {
  std::size_t times = 0;
  ~CountedUntilThreadEnd() {
    for (; times > 0; --times) count_out();
  }
};

}  // namespace

void count_current_thread_as_detached() {
  // Thread-local, so its destructor runs on this thread as it ends and takes back each count made
  // here.
  thread_local CountedUntilThreadEnd counted;
  count_in();
  ++counted.times;
}

void start_detached_thread(std::function<void()> body) {
  // Counted before the thread exists: counting inside it would let a waiter see zero while it is
  // still starting.
  count_in();
  try {
    std::thread([body = std::move(body)]() mutable {
      body();
      // Captures are destroyed while the thread still counts, so their destructors cannot run
      // after a waiter has seen zero.
      body = nullptr;
      count_out();
    }).detach();
  } catch (...) {
    count_out();
    throw;
  }
}

std::size_t detached_threads_running() {
  auto& live = live_threads();
  std::lock_guard lock(live.mutex);
  return live.running;
}

bool wait_for_detached_threads(std::chrono::milliseconds bound) {
  auto& live = live_threads();
  std::unique_lock lock(live.mutex);
  return live.ended.wait_for(lock, bound, [&] { return live.running == 0; });
}

void exit_after_detached_threads(int status, std::chrono::milliseconds bound) {
  if (wait_for_detached_threads(bound)) std::exit(status);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace quillmere
