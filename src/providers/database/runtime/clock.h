#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "support/time/utc_datetime.h"

namespace quillmere {

class Runtime;

// Time as the pool, the heartbeat and the query tracker see it: the current instant and delayed
// work. Injected so that tests can move time by hand instead of sleeping through back-offs and
// time-outs. Implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcDateTime now() const = 0;
  // Runs `task` once, detached, after `delay`. The task must not assume which thread runs it.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) const = 0;
};

// The wall clock, with delayed work on the runtime's timers. The runtime must outlive the clock.
std::shared_ptr<const Clock> runtime_clock(Runtime& runtime);

}  // namespace quillmere
