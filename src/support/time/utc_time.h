#pragma once

#include <chrono>
#include <string>

namespace quillmere {

// Wall-clock instants as the core records and sends them.
using UtcTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with microseconds, e.g. "2026-12-18T23:01:41.123456Z".
std::string format_utc_time(UtcTime time);

}  // namespace quillmere
