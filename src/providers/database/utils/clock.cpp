/*
 * Supplies two clocks that read the same UTC time and differ in where a delayed task runs: on the
 * given Runtime, or on a thread of its own.
 */
#include "providers/database/utils/clock.h"

#include <thread>

#include "support/runtime/runtime.h"

namespace quillmere {

namespace {

class RuntimeClock : public Clock {
 public:
  explicit RuntimeClock(Runtime& runtime) : runtime_(runtime) {}

  UtcDateTime now() const override { return utc_now(); }

  void run_after(std::chrono::milliseconds delay, std::function<void()> task) const override {
    runtime_.after(delay, std::move(task));
  }

 private:
  // Not owned: the runtime must outlive each clock made over it.
  Runtime& runtime_;
};

class WallClock : public Clock {
 public:
  UtcDateTime now() const override { return utc_now(); }

  void run_after(std::chrono::milliseconds delay, std::function<void()> task) const override {
    // Once detached, the thread can be neither cancelled nor joined, so the task must own what it
    // uses; an exception escaping it ends the process.
    std::thread([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    }).detach();
  }
};

}  // namespace

std::shared_ptr<const Clock> wall_clock() {
  static const auto clock = std::make_shared<WallClock>();
  return clock;
}

std::shared_ptr<const Clock> runtime_clock(Runtime& runtime) {
  return std::make_shared<RuntimeClock>(runtime);
}

}  // namespace quillmere
