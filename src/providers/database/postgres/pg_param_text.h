#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// The texts a descriptor-guided binding accepts for date and time columns, each answered as the
// text sent to the server for that column's type. Each throws the VALID_001 parameter error the
// binding reports (type words "date", "time", "timestamp").
//
// Every value the server can hold is accepted in the form the grid shows it, so that a shown
// value saves back unchanged: years beyond four digits (date to 5874897, timestamp to 294276),
// a trailing " BC" for years before 1, 'infinity' and '-infinity' (any case), and a time of day
// of 24:00:00. The server checks the range of its own type.

// "%Y-%m-%d" after trimming white space; the reason is the date parser's.
std::string pg_date_param_text(std::string_view text);
// "%H:%M:%S%.f", "%H:%M:%S" or "%H:%M" after trimming.
std::string pg_time_param_text(std::string_view text);
// "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%dT%H:%M" after
// trimming.
std::string parse_pg_timestamp_text(std::string_view text);
// An RFC 3339 date-time with "Z" or an offset "+HH", "+HH:MM" or "+HH:MM:SS" (separator "T", "t"
// or a blank), sent as the UTC instant; else the timestamp forms above taken as UTC. Throws the
// timestamp error when neither reads.
std::string pg_timestamptz_param_text(std::string_view text);

}  // namespace quillmere
