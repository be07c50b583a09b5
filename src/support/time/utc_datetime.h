#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// An instant in UTC, to the nanosecond.
using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcDateTime utc_now();

// RFC 3339 with the offset "+00:00" (never "Z"): "2024-05-01T12:30:00+00:00"; a fraction of 3, 6 or
// 9 digits (the fewest that show it exactly) only when the sub-second part is not zero.
std::string utc_datetime_to_rfc3339(UtcDateTime instant);

// The same text ending in "Z" instead of "+00:00": "2024-05-01T12:30:00.123Z".
std::string utc_datetime_to_rfc3339_z(UtcDateTime instant);

// Reads the date-time texts the application database holds: date, "T" or one space, time with an
// optional fraction, then an optional numeric offset ("+02:00", "-0130") or "Z"; no offset is UTC.
// Nothing when the text has any other form.
std::optional<UtcDateTime> parse_utc_datetime(std::string_view text);

}  // namespace quillmere
