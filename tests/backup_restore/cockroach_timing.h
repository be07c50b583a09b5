#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "providers/backup_restore/clients/cockroachdb/cockroach_jobs.h"
#include "support/manual_clock.h"

namespace quillmere::testing {

// A job wait's time under the test's hand: every pause moves the manual clock by its length (plus
// `extra`, to jump to a deadline) at once, and may run a step of the test.
struct CockroachTiming {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::milliseconds extra{0};
  std::function<void(std::size_t pause)> on_sleep;

  JobTiming timing() {
    return JobTiming{.now = [clock = clock] { return clock->now(); },
                     .sleep =
                         [this](std::chrono::milliseconds pause) {
                           sleeps.push_back(pause);
                           clock->advance(pause + extra);
                           if (on_sleep) on_sleep(sleeps.size());
                         }};
  }
};

}  // namespace quillmere::testing
