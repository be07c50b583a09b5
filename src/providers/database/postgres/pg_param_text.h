#pragma once

#include <chrono>
#include <string_view>

namespace quillmere {

// The texts a descriptor-guided binding accepts for date and time columns. Each throws the
// VALID_001 parameter error the binding reports (type words "date", "time", "timestamp").

// "%Y-%m-%d" after trimming white space; the reason is the date parser's.
std::chrono::year_month_day parse_pg_date_text(std::string_view text);
// "%H:%M:%S%.f", "%H:%M:%S" or "%H:%M" after trimming.
std::chrono::microseconds parse_pg_time_text(std::string_view text);
// "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%dT%H:%M" after
// trimming.
std::chrono::local_time<std::chrono::microseconds> parse_pg_timestamp_text(std::string_view text);
// An RFC 3339 date-time with "Z" or a "+HH:MM" offset (separator "T", "t" or a blank), else the
// timestamp forms above taken as UTC; throws the timestamp error when neither reads.
std::chrono::sys_time<std::chrono::microseconds> parse_pg_timestamptz_text(std::string_view text);

}  // namespace quillmere
