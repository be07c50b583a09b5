/*
 * Implements Clock by reading the time from utc_now and handing delayed tasks to the Runtime's
 * timers.
 */
#include "providers/database/runtime/clock.h"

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
  // Held by reference, not owned: run_after would dangle if the runtime were destroyed first.
  Runtime& runtime_;
};

}  // namespace

std::shared_ptr<const Clock> runtime_clock(Runtime& runtime) {
  return std::make_shared<RuntimeClock>(runtime);
}

}  // namespace quillmere
