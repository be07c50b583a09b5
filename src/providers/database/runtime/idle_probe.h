#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quillmere {

// The idle time after which a pooled client connection is pinged before it is handed out,
// shared by a provider and the hook of its client pool and read on every call.
using IdleProbeThreshold = std::shared_ptr<std::atomic<std::uint64_t>>;  // milliseconds

// A provider's threshold cell, 60000 ms.
IdleProbeThreshold idle_probe_threshold_new();

// The hook the MySQL and PostgreSQL client pools may run before lending a pooled connection:
// a connection idle no longer than the threshold is kept untouched; an older one is pinged with
// `ping`, whose exception reaches the client pool, which then discards the connection.
void idle_probe(std::chrono::nanoseconds idle_time, const IdleProbeThreshold& threshold,
                const std::function<void()>& ping);

}  // namespace quillmere
