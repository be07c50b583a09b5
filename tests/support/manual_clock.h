#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "providers/database/runtime/clock.h"

namespace quillmere::testing {

// A clock that moves only when the test says so. Delayed tasks run on the test's thread, inside
// advance(), once their time has come.
class ManualClock : public Clock {
 public:
  explicit ManualClock(UtcDateTime start = UtcDateTime{} + std::chrono::hours(24 * 365 * 56));

  UtcDateTime now() const override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) const override;

  // Moves time forward and runs, in due order, every task due by then.
  void advance(std::chrono::milliseconds step);
  // The delays the scheduled, not yet run tasks were given, in scheduling order.
  std::vector<std::chrono::milliseconds> pending_delays() const;

 private:
  struct Pending {
    UtcDateTime due;
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  mutable std::mutex mutex_;  // guards everything below
  UtcDateTime now_;
  mutable std::vector<Pending> pending_;
};

}  // namespace quillmere::testing
