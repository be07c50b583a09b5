/*
 * Keeps time that moves when a test calls advance, which also runs the tasks that have come due,
 * on the calling thread.
 */
#include "manual_clock.h"

#include <algorithm>

namespace quillmere::testing {

ManualClock::ManualClock(UtcDateTime start) : now_(start) {}

UtcDateTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::run_after(std::chrono::milliseconds delay, std::function<void()> task) const {
  std::lock_guard lock(mutex_);
  pending_.push_back({now_ + delay, delay, std::move(task)});
}

void ManualClock::advance(std::chrono::milliseconds step) {
  UtcDateTime until;
  {
    std::lock_guard lock(mutex_);
    // Time jumps first: in a 100 ms step, tasks due at 30 and 70 both see 100.
    now_ += step;
    until = now_;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      auto due = std::min_element(pending_.begin(), pending_.end(),
                                  [](const Pending& a, const Pending& b) { return a.due < b.due; });
      if (due == pending_.end() || due->due > until) return;
      task = std::move(due->task);
      pending_.erase(due);
    }
    // Runs unlocked, so a task may call now or run_after; the loop then searches the changed list
    // afresh.
    task();
  }
}

std::vector<std::chrono::milliseconds> ManualClock::pending_delays() const {
  std::lock_guard lock(mutex_);
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& pending : pending_) delays.push_back(pending.delay);
  return delays;
}

}  // namespace quillmere::testing
