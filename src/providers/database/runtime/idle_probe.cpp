/*
 * Holds back the ping until a connection has idled strictly longer than the threshold: exactly
 * 60000 ms returns early, 60001 ms pings.
 */
#include "providers/database/runtime/idle_probe.h"

namespace quillmere {

IdleProbeThreshold idle_probe_threshold_new() { return std::make_shared<std::atomic<std::uint64_t>>(60000); }

void idle_probe(std::chrono::nanoseconds idle_time, const IdleProbeThreshold& threshold,
                const std::function<void()>& ping) {
  if (idle_time <= std::chrono::milliseconds(static_cast<std::int64_t>(threshold->load()))) return;
  ping();
}

}  // namespace quillmere
